#pragma once

#include "foundation/util/Base64Decoder.h"

namespace util {

class Base64DecoderImpl final : public Base64Decoder {
public:
    void decode(const std::string& text, std::vector<unsigned char>& out) override;
};

}  // namespace util
