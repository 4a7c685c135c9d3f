// Base64 against its definition: any text decodes as the lenient rules say
// (groups of four alphabet characters, everything else skipped, a zero byte
// at the start of a group ends the text, whole bytes only), and any bytes
// encode to the padded form that decodes back to them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/util/Base64DecoderImpl.h"
#include "foundation/util/Base64EncoderImpl.h"

namespace {

int value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::vector<unsigned char> decodeModel(const std::string& text) {
    std::vector<unsigned char> out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\0') break;
        uint32_t bits = 0;
        int count = 0;
        for (; at < text.size() && count < 4; ++at) {
            const int v = value(static_cast<unsigned char>(text[at]));
            if (v < 0) continue;
            bits = (bits << 6) | static_cast<uint32_t>(v);
            ++count;
        }
        bits <<= 6 * (4 - count);
        for (int i = 0; i < count - 1; ++i) out.push_back(static_cast<unsigned char>(bits >> (16 - 8 * i)));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    util::Base64DecoderImpl decoder;
    util::Base64EncoderImpl encoder;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // An empty input leaves the output as it was.
    const std::vector<unsigned char> sentinel{0xA5};
    std::vector<unsigned char> decoded = sentinel;
    decoder.decode(text, decoded);
    if (text.empty() ? decoded != sentinel : decoded != decodeModel(text)) std::abort();

    const std::vector<unsigned char> bytes(data, data + size);
    std::string encoded = "unchanged";
    encoder.encode(bytes, encoded);
    if (bytes.empty()) {
        if (encoded != "unchanged") std::abort();
        return 0;
    }
    if (encoded.size() != 4 * ((size + 2) / 3)) std::abort();
    const std::size_t padding = (3 - size % 3) % 3;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const bool pad = i >= encoded.size() - padding;
        if (pad ? encoded[i] != '=' : value(static_cast<unsigned char>(encoded[i])) < 0) std::abort();
    }
    std::vector<unsigned char> back;
    decoder.decode(encoded, back);
    if (back != bytes) std::abort();
    return 0;
}
