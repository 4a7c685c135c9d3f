/*
 * Checks that environmentValue gives null for a variable that is unset or set to the empty string,
 * and gives the text as set otherwise, a blank and a lone zero included.
 */
#include "foundation/platform/process/Environment.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::process::environmentValue;

constexpr const char* NAME = "QUARVEL_ENVIRONMENT_TEST";

TEST(Environment, AVariableThatIsUnsetOrEmptyHasNoValue) {
    struct Case {
        const char* what;
        const char* setting;  // null: unset
        const char* value;    // null: none
    };
    const Case cases[] = {
        {"unset", nullptr, nullptr},
        {"empty", "", nullptr},
        {"a blank", " ", " "},
        {"a zero", "0", "0"},
        {"a path", "/tmp/quarvel locks", "/tmp/quarvel locks"},
    };
    // Each case sets or removes the same variable before reading it. The variable is removed after
    // the loop so later tests find it unset.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setting)
            ASSERT_EQ(0, ::setenv(NAME, c.setting, 1));
        else
            ASSERT_EQ(0, ::unsetenv(NAME));
        const char* value = environmentValue(NAME);
        if (c.value)
            EXPECT_EQ(std::string(c.value), value ? std::string(value) : "(none)");
        else
            EXPECT_EQ(nullptr, value);
    }
    ::unsetenv(NAME);
}

}  // namespace
