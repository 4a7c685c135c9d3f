/*
 * Checks, in a death test, that a copy made by clone of the callback from TestCallbackFactory
 * prints the assertion report to standard output and then ends the process.
 */
#include "corpustool/TestCallback.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

TEST(TestCallbackDeathTest, PrintsTheReportAndEndsTheProgram) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary
    // rather than a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    borvane::classifier::TestCallbackFactory factory;
    std::unique_ptr<borvane::classifier::Callback> callback = factory.create();
    std::unique_ptr<borvane::classifier::Callback> copy = callback->clone();
    ASSERT_NE(nullptr, copy);
    // The report goes to standard output, the runtime's assertion text to
    // standard error.
    EXPECT_DEATH(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            copy->assertion("x > 0", "The count must be positive.", "Lane.cpp", 42);
        },
        "An assertion occurred in the Classifier API.\nThis could be serious and you should contact the developer with "
        "this information.\nExpression: x > 0\nDescription: The count must be positive.\nFile: Lane.cpp\nLine: 42\n\n"
        "Please contact the Quarvel support team with this information.\nThank you for helping us improve our "
        "software.\n.*false");
}

}  // namespace
