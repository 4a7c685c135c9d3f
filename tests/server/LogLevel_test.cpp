/*
 * Checks the two-way conversion between log level numbers and their names in
 * borvane::quarvel::logLevel, and the LogLevelException raised for numbers or texts that match no
 * level.
 */
#include "server/LogLevel.h"

#include <string>

#include <gtest/gtest.h>

namespace {

namespace logLevel = borvane::quarvel::logLevel;

TEST(LogLevel, NamesAndNumbersConvertBothWays) {
    const struct {
        int32_t level;
        const char* name;
    } levels[] = {{0, "Log"}, {1, "Error"}, {2, "Failure"}, {3, "Test"}};
    for (const auto& c : levels) {
        EXPECT_EQ(c.name, logLevel::toString(c.level));
        EXPECT_EQ(c.level, logLevel::fromString(c.name));
    }
    // Matching of names ignores letter case, so "ERROR" and "tEsT" are accepted as well as the
    // spellings toString produces.
    EXPECT_EQ(logLevel::ERROR, logLevel::fromString("ERROR"));
    EXPECT_EQ(logLevel::TEST, logLevel::fromString("tEsT"));
}

TEST(LogLevel, UnknownLevelsAreRefusedWithTheirText) {
    const struct {
        int32_t level;
        const char* message;
    } numbers[] = {
        {4, "Couldn't convert the log level 4 to any existing level."},
        {-1, "Couldn't convert the log level -1 to any existing level."},
    };
    for (const auto& c : numbers) {
        try {
            logLevel::toString(c.level);
            ADD_FAILURE() << c.level;
        } catch (const logLevel::LogLevelException& e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
    // Surrounding spaces are not trimmed. The exception text repeats the rejected input exactly as
    // it was passed.
    for (const char* text : {"warning", "", " log", "Log "}) {
        try {
            logLevel::fromString(text);
            ADD_FAILURE() << text;
        } catch (const logLevel::LogLevelException& e) {
            EXPECT_EQ(std::string("Couldn't convert the string log level ") + text + " to any existing level.",
                      e.what());
        }
    }
}

}  // namespace
