#pragma once

#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"

namespace util {

class Base64EncoderImplException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// Standard base64 with padding and without line breaks. Stateless; safe to
// share between threads.
class Base64Encoder {
public:
    virtual ~Base64Encoder() = default;

    // Replaces out with the encoding of data (4 characters for every started
    // group of 3 bytes). Empty data leaves out untouched. Throws
    // util::ConverterException or Base64EncoderImplException when data is too
    // large to encode (more than 536870911 bytes).
    virtual void encode(const std::vector<unsigned char>& data, std::string& out) = 0;
};

}  // namespace util
