#pragma once

#include <cstdint>
#include <string>

#include "foundation/exceptions/Exception.h"

namespace borvane {
namespace quarvel {

// A call of a request failed: the call element's name as written, the call's
// id, the message and the status code of the answer (statusCode::Code). The
// texts are kept whole, whatever their length.
class CallException : public exceptions::Exception {
public:
    CallException(const std::string& method, const std::string& id, const std::string& message,
                  uint32_t statusCode)
        : _method(method), _id(id), _message(message), _statusCode(statusCode) {}

    // The message.
    const char* what() const override { return _message.c_str(); }
    const std::string& method() const { return _method; }
    const std::string& id() const { return _id; }
    uint32_t statusCode() const { return _statusCode; }

private:
    std::string _method;
    std::string _id;
    std::string _message;
    uint32_t _statusCode;
};

// A read call failed; the request's remaining calls did not run.
class ReadCallException : public CallException {
public:
    using CallException::CallException;
};

// A write call failed; the request's write calls were rolled back.
class WriteCallException : public CallException {
public:
    using CallException::CallException;
};

}  // namespace quarvel
}  // namespace borvane
