/*
 * Converts level numbers to names and names back to numbers through two tables indexed by level,
 * in the order of logLevel::Level. LEVEL_COUNT comes from NAMES, so LOWER_NAMES must have the same
 * number of entries.
 */
#include "server/LogLevel.h"

#include "foundation/util/FixedStream.h"
#include "foundation/util/StringHelper.h"

namespace borvane {
namespace quarvel {
namespace logLevel {
namespace {

// Indexed by level.
const char* const NAMES[] = {"Log", "Error", "Failure", "Test"};
const char* const LOWER_NAMES[] = {"log", "error", "failure", "test"};
constexpr int32_t LEVEL_COUNT = static_cast<int32_t>(sizeof NAMES / sizeof NAMES[0]);

}  // namespace

std::string toString(int32_t level) {
    // Both ends are checked: -1 and 4 throw, and 0 to 3 index NAMES.
    if (level < 0 || level >= LEVEL_COUNT) {
        util::FixedStream<128> message;
        message << "Couldn't convert the log level " << static_cast<long long>(level) << " to any existing level.";
        throw LogLevelException(message.c_str());
    }
    return NAMES[level];
}

int32_t fromString(const std::string& text) {
    // The text is lower-cased once and compared with the lower-case table: "TeSt" becomes "test"
    // and gives 3.
    const std::string lower = util::toLower(text);
    for (int32_t level = 0; level < LEVEL_COUNT; ++level) {
        if (lower == LOWER_NAMES[level]) return level;
    }
    throw LogLevelException("Couldn't convert the string log level " + text + " to any existing level.");
}

}  // namespace logLevel
}  // namespace quarvel
}  // namespace borvane
