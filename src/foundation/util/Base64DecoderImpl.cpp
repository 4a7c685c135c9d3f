#include "foundation/util/Base64DecoderImpl.h"

#include <cstdint>

#include "foundation/util/Helpers.h"

namespace util {
namespace {

// The 6-bit value of an alphabet character, -1 for anything else.
struct DecodeTable {
    int8_t values[256];
    DecodeTable() {
        for (int8_t& v : values) v = -1;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    }
};

const DecodeTable TABLE;

}  // namespace

void Base64DecoderImpl::decode(const std::string& text, std::vector<unsigned char>& out) {
    if (text.empty()) return;
    static_cast<void>(narrowCast<int>(text.size()));

    const std::size_t size = text.size();
    out.resize(decodedBound(size));
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char* to = out.data();
    std::size_t i = 0;
    while (i < size) {
        // Four alphabet characters in a row, the usual group, in one step.
        // Anything else (a character to skip, a zero byte, the end) takes the
        // group apart one character at a time.
        if (size - i >= 4) {
            const int32_t a = TABLE.values[in[i]];
            const int32_t b = TABLE.values[in[i + 1]];
            const int32_t c = TABLE.values[in[i + 2]];
            const int32_t d = TABLE.values[in[i + 3]];
            if ((a | b | c | d) >= 0) {
                const uint32_t bits = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
                *to++ = static_cast<unsigned char>(bits >> 16);
                *to++ = static_cast<unsigned char>(bits >> 8);
                *to++ = static_cast<unsigned char>(bits);
                i += 4;
                continue;
            }
        }
        if (in[i] == 0) break;
        uint32_t bits = 0;
        int count = 0;
        while (i < size && count < 4) {
            const int8_t value = TABLE.values[in[i++]];
            if (value < 0) continue;
            bits = (bits << 6) | static_cast<uint32_t>(value);
            ++count;
        }
        // Whole bytes only, high bits first: 12 bits give one, 18 two, 24 three.
        if (count == 4) {
            *to++ = static_cast<unsigned char>(bits >> 16);
            *to++ = static_cast<unsigned char>(bits >> 8);
            *to++ = static_cast<unsigned char>(bits);
        } else if (count == 3) {
            *to++ = static_cast<unsigned char>(bits >> 10);
            *to++ = static_cast<unsigned char>(bits >> 2);
        } else if (count == 2) {
            *to++ = static_cast<unsigned char>(bits >> 4);
        }
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
}

}  // namespace util
