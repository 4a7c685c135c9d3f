#pragma once

#include <cstddef>

#include "foundation/util/Base64Decoder.h"

namespace util {

class Base64DecoderImpl final : public Base64Decoder {
public:
    void decode(const std::string& text, std::vector<unsigned char>& out) override;

    // The bytes that decode takes for the bytes of a text of size
    // characters (three for every four, and two for a last group of three):
    // what a caller counts before it decodes.
    static constexpr std::size_t decodedBound(std::size_t size) { return size / 4 * 3 + 2; }
};

}  // namespace util
