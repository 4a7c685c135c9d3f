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

    out.resize(text.size());
    const std::size_t size = text.size();
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < size) {
        if (text[i] == 0) break;
        uint32_t bits = 0;
        int count = 0;
        while (i < size && count < 4) {
            const int8_t value = TABLE.values[static_cast<unsigned char>(text[i++])];
            if (value < 0) continue;
            bits = (bits << 6) | static_cast<uint32_t>(value);
            ++count;
        }
        // Whole bytes only, high bits first: 12 bits give one, 18 two, 24 three.
        if (count == 4) {
            out[written++] = static_cast<unsigned char>(bits >> 16);
            out[written++] = static_cast<unsigned char>(bits >> 8);
            out[written++] = static_cast<unsigned char>(bits);
        } else if (count == 3) {
            out[written++] = static_cast<unsigned char>(bits >> 10);
            out[written++] = static_cast<unsigned char>(bits >> 2);
        } else if (count == 2) {
            out[written++] = static_cast<unsigned char>(bits >> 4);
        }
    }
    out.resize(written);
}

}  // namespace util
