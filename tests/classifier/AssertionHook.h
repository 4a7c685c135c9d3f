#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "debug/assertion.h"

namespace testsupport {

// Sends an assertion report to standard error and ends the process, so a
// death test can match the report and no report file is written.
class AbortingHook : public debug::ReportHook {
public:
    void report(const std::string& text) override {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        std::abort();
    }
};

inline void abortOnAssertion() {
    static AbortingHook hook;
    debug::setReportHook(&hook);
}

}  // namespace testsupport

// Expects statement to fail an assertion whose report matches pattern.
#define EXPECT_ASSERTION(statement, pattern)                  \
    EXPECT_DEATH(                                             \
        {                                                     \
            testsupport::abortOnAssertion();                  \
            statement;                                        \
        },                                                    \
        pattern)
