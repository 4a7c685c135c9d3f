#pragma once

#include <cstdint>
#include <string>

#include "foundation/exceptions/Exception.h"

namespace borvane {
namespace quarvel {
namespace logLevel {

// The levels of the server log, lowest first. The configured level is a
// threshold: entries below it are dropped (test lines never are).
enum Level : int32_t { LOG = 0, ERROR = 1, FAILURE = 2, TEST = 3 };

// A level number or text that names no level.
class LogLevelException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// "Log", "Error", "Failure" or "Test". Any other number throws
// LogLevelException "Couldn't convert the log level <n> to any existing level.".
std::string toString(int32_t level);

// The level of a name, ignoring the letter case of A to Z ("ERROR" and
// "Error" are 1). Any other text throws LogLevelException
// "Couldn't convert the string log level <text> to any existing level.".
int32_t fromString(const std::string& text);

}  // namespace logLevel
}  // namespace quarvel
}  // namespace borvane
