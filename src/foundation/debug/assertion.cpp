/*
 * Reports failed checks: a ReportHook, when set, decides whether to break, supplies the contact
 * and takes the finished report; otherwise an ExtendedAssertionHandler gets the raw parts; with
 * neither, the report goes to standard output and assertion.txt and the process aborts.
 */
#include "foundation/debug/assertion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/util/FixedStream.h"

namespace debug {
namespace {

// Both slots are plain pointers read without a lock; the hook wins whenever both are set.
ReportHook* g_reportHook = nullptr;
ExtendedAssertionHandler* g_extendedHandler = nullptr;

// The local time as asctime prints it, without the line break.
void appendTime(util::FixedStream<4096>& out) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {0};
    if (localtime_r(&now, &local) && asctime_r(&local, text)) {
        std::size_t n = std::strlen(text);
        // asctime ends its text with a line break, cut here so the time stays on the "Occurred:"
        // line; n > 0 keeps n - 1 from wrapping.
        if (n > 0 && n < 256) text[n - 1] = 0;
        out << text;
    }
}

}  // namespace

void setReportHook(ReportHook* hook) { g_reportHook = hook; }
void setExtendedAssertionHandler(ExtendedAssertionHandler* handler) { g_extendedHandler = handler; }

bool assertionFailed(const char* expression, const char* description, const char* file, uint32_t line) {
    const char* contact = "the developers";
    if (g_reportHook) {
        // A hook asking to break gets no report at all; the macro then traps at the failed check.
        if (g_reportHook->shouldBreak()) return true;
        contact = g_reportHook->contact();
    } else if (g_extendedHandler) {
        // A null description reaches the handler as an empty string, and the process goes on.
        g_extendedHandler->assertion(expression, description ? description : "", file, line);
        return false;
    }

    util::FixedStream<4096> report;
    report << "----------------------------------------\nAssertion failed. Message: " << expression << "\n";
    if (description) report << "Description: " << description << "\n";
    report << "File: " << file << "\nLine: " << static_cast<unsigned long long>(line) << "\nOccurred: ";
    appendTime(report);
    report << "\n\nPlease contact " << contact
           << " and include this message.\nThank you for helping us improve the software.\n"
              "----------------------------------------\n\n";

    if (g_reportHook) {
        g_reportHook->report(report.c_str());
        return false;
    }

    std::fwrite(report.c_str(), 1, report.size(), stdout);
    std::fflush(stdout);
    if (std::FILE* f = std::fopen("assertion.txt", "a")) {
        std::fwrite(report.c_str(), 1, report.size(), f);
        std::fclose(f);
    }
    // Assertions end the process in every build, through abort (exit 134),
    // after the runtime's own one-line message.
    std::fprintf(stderr, "Assertion failed: false, file %s, line %d\n", __FILE__, __LINE__);
    std::fflush(stderr);
    std::abort();
}

bool assertionFailed(const char* expression, const char* file, uint32_t line) {
    return assertionFailed(expression, nullptr, file, line);
}

}  // namespace debug
