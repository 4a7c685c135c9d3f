#pragma once

#include <string>
#include <vector>

#include "debug/assertion.h"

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

}  // namespace testsupport
