#pragma once

#include <cstdint>
#include <string>

namespace borvane {
namespace quarvel {

// Writes the error document of a failed request:
//
//   <?xml version="1.0" encoding="UTF-8" ?>\n
//   <quarvel xmlns="<response namespace>" version="<error version>">\n
//   \t<status success="false" statusCode="<code>"><message>\t</status>\n
//   </quarvel>
//
// with no line feed at the end. The message is escaped for XML, so the
// document is well-formed whatever the message holds; the echo of the
// offending source line that parse-error texts carry (from "Error line" up
// to "System error") is cut out of it.
//
// Has no state beyond its fixed texts: one object may write any number of
// documents, on the thread that owns it.
class ErrorResponse {
public:
    virtual ~ErrorResponse() = default;

    // The whole error document (statusCode::Code; an empty message for
    // statusCode::OUT_OF_MEMORY). Throws std::bad_alloc only.
    virtual std::string write(int32_t statusCode, const std::string& message) = 0;
};

// Makes error writers; shared by every connection thread, create may be
// called by many threads at once.
class ErrorResponseFactory {
public:
    virtual ~ErrorResponseFactory() = default;

    // A new writer, never null, owned by the caller. Throws std::bad_alloc
    // only.
    virtual ErrorResponse* create() = 0;
};

}  // namespace quarvel
}  // namespace borvane
