#pragma once

#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"

namespace util {

class Base64DecoderImplException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// Lenient base64 decoding: characters outside the alphabet (padding, line
// breaks, blanks, junk) are skipped, padding is optional, a zero byte at the
// start of a group of four ends the text, and a last group of a single
// character gives nothing. Never fails on bad input. Stateless; safe to
// share between threads.
class Base64Decoder {
public:
    virtual ~Base64Decoder() = default;

    // Replaces out with the decoded bytes of text. An empty text leaves out
    // untouched. Throws util::ConverterException for a text of 2^31 bytes or
    // more.
    virtual void decode(const std::string& text, std::vector<unsigned char>& out) = 0;
};

}  // namespace util
