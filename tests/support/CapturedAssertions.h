#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/debug/assertion.h"

namespace testsupport {

// Collects assertion reports instead of ending the process, for as long as
// it lives. The report of every failed check lands in reports().
class CapturedAssertions : public debug::ReportHook {
public:
    CapturedAssertions() { debug::setReportHook(this); }
    ~CapturedAssertions() override { debug::setReportHook(nullptr); }

    void report(const std::string& text) override { _reports.push_back(text); }
    const std::vector<std::string>& reports() const { return _reports; }
    bool anyMentions(const std::string& expression) const {
        for (const auto& r : _reports)
            if (r.find("Assertion failed. Message: " + expression + "\n") != std::string::npos) return true;
        return false;
    }

private:
    std::vector<std::string> _reports;
};

// For death tests: sends the report to standard error (where death tests
// look) and ends the process, so no report file is written.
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
#define EXPECT_ASSERTION(statement, pattern)     \
    EXPECT_DEATH(                                \
        {                                        \
            testsupport::abortOnAssertion();     \
            statement;                           \
        },                                       \
        pattern)
