/*
 * Tests the server's entry helpers against a LinesLog that keeps each written line by level. A
 * startup guard runs a start function and returns its result, or 1 plus one error line when a
 * structured exception escapes it. The usage text goes to the log level as one entry. A report
 * hook and a terminate handler both route their messages into the log, and the handler also ends
 * the process.
 */
#include "server/ServerEntry.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SehFaults.h"
#include "platform/windows/seh/SehExceptionMapperImpl.h"
#include "platform/windows/seh/StructuredException.h"
#include "server/ReportHookImpl.h"
#include "server/TerminateHandlerImpl.h"
#include "support/LinesLog.h"

namespace {

using testsupport::LinesLog;

// Plain returns pass through with no error line; a null read or a raised code gives 1 and one
// error made of the fixed prefix and the mapper's text for the code.
TEST(ServerEntry, AStructuredExceptionDuringTheStartIsLoggedWithItsTextAndGivesOne) {
    const windows::seh::SehExceptionMapperImpl mapper;
    const std::string caught = "A SEH exception was caught during startup of the server. ";
    struct Case {
        const char* name;
        std::function<int()> start;
        int result;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"a start that ends", [] { return 0; }, 0, {}},
        {"a start that failed and said so", [] { return 1; }, 1, {}},
        {"a bad memory access", [] { return sehfaults::readNull(); }, 1,
         {caught + mapper.lookup(windows::seh::ACCESS_VIOLATION)}},
        {"a code without a text",
         [] {
             // 0x1234 is 4660 in decimal, the number the expected line prints, since the mapper
             // has no text for this code.
             windows::seh::raiseException(0x1234);
             return 0;
         },
         1, {caught + "Couldn't find a seh string representation of the exception code 4660."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log for each case keeps one case's error lines out of the next one's check.
        LinesLog log;
        EXPECT_EQ(c.result, borvane::quarvel::runStartupGuarded(&log, &mapper, c.start));
        EXPECT_EQ(c.errors, log.lines(LinesLog::ERROR));
    }
}

TEST(ServerEntry, TheUsageTextNamesTheFlagsAndAnExample) {
    LinesLog log;
    borvane::quarvel::logUsage(&log);
    const std::vector<std::string> expected = {
        "\n"
        "Quarvel Server 2.40 - classifies text documents.\n"
        "\n"
        "Flags:\n"
        "-config\t\tSpecifies the server configuration file that is defined in XML. Can be used with -quiet and "
        "-test.\n"
        "-quiet\t\tDoesn't output messages to std out, only to the logfile.\n"
        "-install\tInstalls the server as a service. Must be used with -config.\n"
        "-uninstall\tUninstalls the service.\n"
        "-start\t\tStarts the service.\n"
        "-stop\t\tStops the service.\n"
        "\n"
        "Example - Runs it with the settings in 'config.xml':\n"
        "quarvelserver.exe -config config.xml\n"
        "\n"};
    EXPECT_EQ(expected, log.lines(LinesLog::LOG));
}

TEST(ServerEntry, TheReportHookLogsAReportAsAnErrorAndHandlesIt) {
    LinesLog log;
    borvane::quarvel::ReportHookImpl hook(&log);
    // Building the hook makes it the current one, with no separate install step.
    EXPECT_EQ(&hook, windows::debug::ReportHook::current());
    char message[] = "a report of the runtime";
    int returnValue = 7;
    // With a result pointer the hook writes 0 into it; without one it still returns 1, and both
    // reports become error lines.
    EXPECT_EQ(1, hook.report(2, message, &returnValue));
    EXPECT_EQ(0, returnValue);
    EXPECT_EQ(1, hook.report(2, message, nullptr));
    EXPECT_EQ(std::vector<std::string>(2, message), log.lines(LinesLog::ERROR));
}

// Writes error entries to standard error, where a death test sees them.
class ErrorsToStandardError : public LinesLog {
public:
    // The death test matches only what the child writes to standard error, so error entries are
    // flushed there at once.
    void error(const char* text) override {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
};

TEST(ServerEntryDeathTest, TheTerminateHandlerLogsAndEndsTheProcessWithMinusOne) {
    // The threadsafe style starts the child afresh instead of forking a process that may hold
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 255 is minus one as the low byte that the system reports.
    EXPECT_EXIT(
        {
            ErrorsToStandardError log;
            borvane::quarvel::TerminateHandlerImpl handler(&log);
            handler.install();
            std::terminate();
        },
        testing::ExitedWithCode(255), "The termination handler was called.");
}

}  // namespace
