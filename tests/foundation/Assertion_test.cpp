/*
 * Tests the assertion report and the exception and terminate-handler classes around it. Most tests
 * install CapturedAssertions, which collects the report text so that assertionFailed returns and
 * the report can be split into lines and compared. The death tests run the real handler in a child
 * process inside a DeathTestFolder. They check that the report is appended to assertion.txt,
 * written to standard output and ended with SIGABRT. The terminate-handler tests check three
 * things: one handler object may install itself again, even from many threads at once; a second
 * object is refused with an assertion report; and the earlier terminate function returns once the
 * handler is destroyed.
 */
#include "foundation/debug/assertion.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exceptions/Exception.h"
#include "foundation/exceptions/TerminateHandler.h"
#include "support/CapturedAssertions.h"
#include "support/DeathTestFolder.h"
#include "support/StartLine.h"

namespace {

using testsupport::CapturedAssertions;

// getline drops the final empty piece, so text ending in two newlines yields one trailing empty
// line, not two.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The rule line that opens and closes each report.
const std::string DASHES(40, '-');

using WorkingFolder = testsupport::DeathTestFolder;

// Expected layout: rule, message, file, line, time, blank, two fixed sentences, rule, then the
// empty line left by the closing double newline.
TEST(Assertion, ReportWithoutDescriptionHasTenLines) {
    CapturedAssertions captured;
    debug::assertionFailed("a == b", "src/x.cpp", 17);
    ASSERT_EQ(1u, captured.reports().size());
    const std::string& report = captured.reports()[0];
    auto l = lines(report);
    ASSERT_EQ(10u, l.size());
    EXPECT_EQ(DASHES, l[0]);
    EXPECT_EQ("Assertion failed. Message: a == b", l[1]);
    EXPECT_EQ("File: src/x.cpp", l[2]);
    EXPECT_EQ("Line: 17", l[3]);
    EXPECT_EQ(0u, l[4].find("Occurred: "));
    // The time after "Occurred: " is checked only by its length of 24 characters, so the test does
    // not depend on the clock.
    EXPECT_EQ(std::string("Occurred: ").size() + 24, l[4].size());
    EXPECT_EQ("", l[5]);
    EXPECT_EQ("Please contact the developers and include this message.", l[6]);
    EXPECT_EQ("Thank you for helping us improve the software.", l[7]);
    EXPECT_EQ(DASHES, l[8]);
    EXPECT_EQ("", l[9]);
    EXPECT_EQ("\n\n", report.substr(report.size() - 2));
}

TEST(Assertion, DescriptionStandsBetweenMessageAndFile) {
    CapturedAssertions captured;
    // With the capture installed, this overload returns false. The description takes a line of its
    // own, which makes eleven lines.
    EXPECT_FALSE(debug::assertionFailed("x", "why it matters", "f.cpp", 3));
    auto l = lines(captured.reports().at(0));
    ASSERT_EQ(11u, l.size());
    EXPECT_EQ("Assertion failed. Message: x", l[1]);
    EXPECT_EQ("Description: why it matters", l[2]);
    EXPECT_EQ("File: f.cpp", l[3]);
}

// A 5000-character expression pushes the report past its limit, and the text is cut at 4096 bytes
// before the File line is reached.
TEST(Assertion, LongExpressionIsCutAt4096) {
    CapturedAssertions captured;
    std::string expression(5000, 'e');
    debug::assertionFailed(expression.c_str(), "f.cpp", 1);
    const std::string& report = captured.reports().at(0);
    EXPECT_EQ(4096u, report.size());
    EXPECT_EQ(std::string::npos, report.find("File: "));
}

TEST(Assertion, MacroPassesExpressionText) {
    CapturedAssertions captured;
    int value = 3;
    // Only the failing macro reports. ASSERT on a true condition adds nothing, which the count of
    // one confirms.
    ASSERT_DESC(value == 4, "value must be four");
    ASSERT(value == 3);
    ASSERT_EQ(1u, captured.reports().size());
    EXPECT_TRUE(captured.anyMentions("value == 4"));
}

// The real handler: report on standard output, appended to assertion.txt,
// then an abnormal end.
TEST(AssertionDeathTest, WritesReportAndAborts) {
    // The child enters the folder before failing, so the report file is written there, and the
    // parent reads it afterwards through dir.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WorkingFolder dir;
    {
        // The earlier text shows the handler appends: the new report must start right after it, at
        // offset 0 of the combined check.
        std::ofstream earlier(dir.file("assertion.txt"));
        earlier << "earlier report\n";
    }
    EXPECT_DEATH(
        {
            dir.enter();
            debug::assertionFailed("1 == 2", "death.cpp", 9);
        },
        "");
    const std::string text = dir.read("assertion.txt");
    EXPECT_EQ(0u, text.find("earlier report\n" + DASHES + "\nAssertion failed. Message: 1 == 2\n"));
    EXPECT_NE(std::string::npos, text.find("File: death.cpp\nLine: 9\n"));
}

TEST(AssertionDeathTest, ReportGoesToStandardOutput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WorkingFolder dir;
    // The exit matcher reads stderr, which after dup2 also receives stdout. SIGABRT shows the real
    // handler ends with abort.
    EXPECT_EXIT(
        {
            dir.enter();
            // Route stdout into stderr so the death test can see it.
            dup2(2, 1);
            debug::assertionFailed("out", "o.cpp", 1);
        },
        testing::KilledBySignal(SIGABRT), "Assertion failed. Message: out\nFile: o.cpp");
}

class Fails : public exceptions::MessageException<exceptions::Exception> {
    using MessageException::MessageException;
};

// The message is held to 4095 characters. A copy and the base-class what() give the same text.
TEST(Exception, MessageIsCutTo4095Characters) {
    std::string text(5000, 'm');
    Fails e(text);
    EXPECT_EQ(std::string(4095, 'm'), e.what());
    Fails copy(e);
    EXPECT_STREQ(e.what(), copy.what());
    const exceptions::Exception& base = copy;
    EXPECT_EQ(4095u, std::string(base.what()).size());
}

// Gives a concrete handler whose onTerminate does nothing, so install can be tested without ending
// the process.
class CountingHandler : public exceptions::TerminateHandler {
public:
    void onTerminate() override {}
};

// Installing the same object twice is accepted without a report and puts terminateFunction in
// place. A second object installing while the first still exists triggers an assertion, and its
// expression and description appear in the captured report.
TEST(TerminateHandler, SameHandlerInstallsAgainSecondIsRefused) {
    CapturedAssertions captured;
    CountingHandler first;
    first.install();
    first.install();
    EXPECT_TRUE(captured.reports().empty());
    EXPECT_EQ(&exceptions::TerminateHandler::terminateFunction, std::get_terminate());
    {
        CountingHandler second;
        second.install();
        ASSERT_EQ(1u, captured.reports().size());
        EXPECT_TRUE(captured.anyMentions("current == 0 || current == this"));
        EXPECT_NE(std::string::npos, captured.reports()[0].find("Description: Tried to use a new terminate handler.\n"));
    }
}

// Every connection thread installs the one shared handler, many at the same
// moment: the runtime's function from before is kept once (never replaced by
// the handler's own) and comes back when the handler goes.
TEST(TerminateHandler, ThreadsInstallingAtOnceKeepThePreviousFunction) {
    CapturedAssertions captured;
    const std::terminate_handler before = std::get_terminate();
    ASSERT_NE(&exceptions::TerminateHandler::terminateFunction, before);
    // Twenty rounds of eight threads, each installing fifty times, give the race many chances.
    // After each round the handler's destructor must restore the function saved before the loop.
    for (int round = 0; round < 20; ++round) {
        {
            CountingHandler handler;
            constexpr std::size_t THREADS = 8;
            // StartLine holds the threads until all eight have arrived, so their installs overlap.
            // Each result of arriveAndWait must be true.
            testsupport::StartLine start(THREADS);
            std::vector<std::thread> threads;
            // vector<char> rather than vector<bool>, so each thread writes its own byte and no two
            // threads share a word.
            std::vector<char> started(THREADS, 0);
            for (std::size_t i = 0; i < THREADS; ++i) {
                threads.emplace_back([&handler, &start, &started, i] {
                    started[i] = start.arriveAndWait();
                    for (int k = 0; k < 50; ++k) handler.install();
                });
            }
            for (std::thread& thread : threads) thread.join();
            for (char ok : started) ASSERT_TRUE(ok);
            EXPECT_EQ(&exceptions::TerminateHandler::terminateFunction, std::get_terminate());
        }
        ASSERT_EQ(before, std::get_terminate()) << "round " << round;
    }
    EXPECT_TRUE(captured.reports().empty());
}

class ExitingHandler : public exceptions::TerminateHandler {
public:
    // _exit skips normal shutdown and gives the distinct code 42, which the death test expects.
    void onTerminate() override { _exit(42); }
};

TEST(TerminateHandlerDeathTest, TerminateRunsTheHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExitingHandler handler;
            handler.install();
            std::terminate();
        },
        testing::ExitedWithCode(42), "");
}

}  // namespace
