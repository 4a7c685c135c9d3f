#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/debug/assertion.h"

namespace testsupport {

// Collects assertion reports instead of ending the process, for as long as
// it lives. The report of every failed check lands in reports(). Any thread
// may report; read reports() once the reporting threads are done.
class CapturedAssertions : public debug::ReportHook {
public:
    CapturedAssertions() { debug::setReportHook(this); }
    ~CapturedAssertions() override { debug::setReportHook(nullptr); }

    void report(const std::string& text) override {
        std::lock_guard<std::mutex> held(_mutex);
        _reports.push_back(text);
    }
    const std::vector<std::string>& reports() const { return _reports; }
    // How many reports are of the check expression.
    std::size_t count(const std::string& expression) const {
        std::lock_guard<std::mutex> held(_mutex);
        std::size_t found = 0;
        for (const auto& r : _reports)
            if (r.find("Assertion failed. Message: " + expression + "\n") != std::string::npos) ++found;
        return found;
    }
    bool anyMentions(const std::string& expression) const { return count(expression) > 0; }

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _reports;
};

// The first report, for a test's message.
inline std::string firstOf(const CapturedAssertions& assertions) {
    return assertions.reports().empty() ? std::string("(no report)") : assertions.reports().front();
}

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
