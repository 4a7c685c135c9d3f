#pragma once

#include <cstdint>

namespace borvane {
namespace quarvel {

// The status code that every answer carries, in the statusCode attribute of
// its status element (decimal).
namespace statusCode {

enum Code : int32_t {
    // Every call succeeded (the success document).
    OK = 2000,
    // The request breaks the protocol, or a call failed because of what the
    // client asked.
    BAD_REQUEST = 4000,
    // The request was longer than the configured maximum input size; the rest
    // of it is read and dropped, never kept or parsed.
    REQUEST_TOO_LARGE = 4013,
    // Any other failure of the server; also a request without calls.
    INTERNAL_ERROR = 5000,
    // Memory ran out; the message is empty.
    OUT_OF_MEMORY = 5030,
};

}  // namespace statusCode
}  // namespace quarvel
}  // namespace borvane
