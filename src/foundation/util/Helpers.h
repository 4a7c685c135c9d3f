#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/exceptions/Exception.h"

namespace exceptions {
class NumberFormatException : public MessageException<Exception> {
    using MessageException::MessageException;
};
}  // namespace exceptions

namespace util {

class ConverterException : public exceptions::MessageException<exceptions::Exception> {
    using MessageException::MessageException;
};

// The number formatted with a printf format that takes one 32-bit integer
// ("%lu", "%d"); the output is bounded to 111 characters. Both builds give
// the same text.
std::string formatNumber(int32_t value, const char* format);
std::string formatNumber(uint32_t value, const char* format);

// The value in decimal.
std::string toString(uint32_t value);

// Parses a base-10 integer: leading blanks and a sign are accepted, anything
// after the number is ignored. Throws exceptions::NumberFormatException for
// an empty text, a text that holds no number, or a value outside [min, max].
long long parseInteger(const char* text, long long min, long long max);

// Parses a double; text after the number is ignored. Throws
// exceptions::NumberFormatException for no number, an underflow to 0 and
// an infinite result.
double parseDouble(const char* text);

// Narrows a count, throwing ConverterException when it does not fit.
template <class To>
To narrowCast(const unsigned long long& value);
template <>
uint32_t narrowCast<uint32_t>(const unsigned long long& value);
template <>
int narrowCast<int>(const unsigned long long& value);

// Escapes &, ", < and > for XML text and attribute values; the apostrophe
// stays as it is.
std::string escapeXml(const std::string& text);

}  // namespace util
