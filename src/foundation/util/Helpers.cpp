/*
 * Formats numbers into bounded buffers, parses them with strtoll and strtod, narrows counts with a
 * check, and escapes XML. Parse failures throw NumberFormatException with messages built in a
 * FixedStream<4096>. Narrowing goes through one template, narrowTo, which the exported uint32_t
 * and int specialisations call, and which throws ConverterException.
 */
#include "foundation/util/Helpers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/debug/assertion.h"
#include "foundation/util/FixedStream.h"

namespace util {
namespace {

// The format takes one integer: "%lu"/"%ld" a long, "%u"/"%d" an int.
template <class Long, class Int>
std::string formatInto(Long value, const char* format) {
    ASSERT(format);
    if (!format) return std::string();
    char text[112];
    // A format that contains 'l' receives the value as Long; any other format gets it cast to Int,
    // so each conversion reads the argument type it expects.
    int n = std::strchr(format, 'l') ? std::snprintf(text, sizeof text, format, value)
                                     : std::snprintf(text, sizeof text, format, static_cast<Int>(value));
    if (n < 0) return std::string();
    // snprintf returns the length it would have written, so a longer result is cut to 111
    // characters, which is the buffer minus its terminator.
    return std::string(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
}

[[noreturn]] void throwNumber(const FixedStream<4096>& message) {
    throw exceptions::NumberFormatException(message.c_str());
}

template <class To>
To narrowTo(const unsigned long long& value) {
    // For int the maximum is 2147483647: that value passes, and 2147483648 throws.
    constexpr unsigned long long maximum = static_cast<unsigned long long>(std::numeric_limits<To>::max());
    if (value > maximum) {
        FixedStream<4096> message;
        message << "Conversion failed. The supplied number, " << value << ", is larger than the max value, " << maximum
                << " of the destination type.";
        throw ConverterException(message.c_str());
    }
    return static_cast<To>(value);
}

}  // namespace

std::string formatNumber(int32_t value, const char* format) {
    // Widened to long so that a format with 'l' reads a long and a format without it reads an int.
    return formatInto<long, int>(static_cast<long>(value), format);
}

std::string formatNumber(uint32_t value, const char* format) {
    return formatInto<unsigned long, unsigned int>(static_cast<unsigned long>(value), format);
}

std::string toString(uint32_t value) { return formatNumber(value, "%lu"); }

long long parseInteger(const char* text, long long min, long long max) {
    if (!text || !*text) throw exceptions::NumberFormatException("The empty string cannot be parsed into an integer");
    char* end = nullptr;
    errno = 0;
    long long result = std::strtoll(text, &end, 10);
    int error = errno;
    // strtoll returns 0 both for a parsed zero and when no number is found. Zero is therefore an
    // error only if errno is set or no character was consumed: "0" parses, while "abc" throws.
    if (result == 0 && (error != 0 || end == text)) {
        FixedStream<4096> message;
        message << "Error parsing the string [" << text << "] to a number";
        throwNumber(message);
    }
    if (result < min) {
        FixedStream<4096> message;
        message << "Error converting [" << text << "] to a number. The number is too small.";
        throwNumber(message);
    }
    if (result > max) {
        FixedStream<4096> message;
        message << "Error converting [" << text << "] to a number. The number is too large.";
        throwNumber(message);
    }
    return result;
}

double parseDouble(const char* text) {
    char* end = nullptr;
    errno = 0;
    double result = std::strtod(text, &end);
    int error = errno;
    // Besides the case of no number, an underflow that sets errno and returns 0 also lands here.
    if (result == 0 && (error != 0 || end == text)) {
        FixedStream<4096> message;
        message << "Error parsing the string [" << text << "] to a double.";
        throwNumber(message);
    }
    // Rejects an overflowed result and also texts such as "inf" that parse to infinity.
    if (std::isinf(result)) {
        FixedStream<4096> message;
        message << "Overflow when converting [" << text << "] to a double. ";
        throwNumber(message);
    }
    return result;
}

template <>
uint32_t narrowCast<uint32_t>(const unsigned long long& value) {
    return narrowTo<uint32_t>(value);
}

template <>
int narrowCast<int>(const unsigned long long& value) {
    return narrowTo<int>(value);
}

std::string escapeXml(const std::string& text) {
    std::string out;
    // Reserves one eighth of extra room for the longer entities.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace util
