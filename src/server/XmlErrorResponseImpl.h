#pragma once

#include <cstdint>
#include <string>

#include "foundation/util/StringStream.h"
#include "server/ErrorResponse.h"

namespace borvane {
namespace quarvel {

// The error document of ErrorResponse, in one namespace and with one version
// (the response schema's target namespace and version attribute).
class XmlErrorResponseImpl final : public ErrorResponse {
public:
    XmlErrorResponseImpl(const std::string& responseNamespace, const std::string& version);

    std::string write(int32_t statusCode, const std::string& message) override;

    // The message escaped as element content (xmltext::appendEscaped: the
    // document stays well-formed whatever its bytes, and tabs and line feeds
    // stay as they are), less the text from the first "Error line" up to the
    // first "System error" after it (when both are there).
    static std::string cleanMessage(const std::string& message);

private:
    util::StringStream<2048> _head;
    util::StringStream<2048> _tail;
};

// Makes XmlErrorResponseImpl writers. Stateless after construction; create
// may be called by many threads at once.
class XmlErrorResponseFactoryImpl final : public ErrorResponseFactory {
public:
    XmlErrorResponseFactoryImpl(const std::string& responseNamespace, const std::string& errorVersion);

    ErrorResponse* create() override;

private:
    const std::string _namespace;
    const std::string _errorVersion;
};

}  // namespace quarvel
}  // namespace borvane
