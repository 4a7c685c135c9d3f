/*
 * Declares the final base64 encoder that implements the Base64Encoder interface.
 */
#pragma once

#include "foundation/util/Base64Encoder.h"

namespace util {

class Base64EncoderImpl final : public Base64Encoder {
public:
    void encode(const std::vector<unsigned char>& data, std::string& out) override;
};

}  // namespace util
