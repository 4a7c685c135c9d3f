// The built server's start and stop as an operator sees them in the log: a
// stop by SIGTERM is no error, and a classifier root path without its
// separator is pointed out at start-up.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "server/LoadTestSupport.h"
#include "server/ProgramTestSupport.h"
#include "server/StatusCode.h"
#include "support/RequestBuilder.h"

namespace {

using loadtest::ask;
using loadtest::statusOf;
using programtest::Installation;
namespace statusCode = borvane::quarvel::statusCode;
namespace requests = testsupport::requests;

const std::string ACCEPT_FAILED = "Error accepting a connection.";

// Closing the listening socket ends the accept under way: every stop logged
// that as an error ("... Error code: 10022.") and wrote a crash dump. An
// accept failure while serving stays an error (the descriptor tests show it).
TEST(ServerStartAndStop, ASigtermLeavesNeitherAnErrorLineNorADump) {
    Installation installation;
    programtest::Settings settings = loadtest::settings();
    settings.logLevel = "log";
    installation.configure(settings);
    programtest::installClassifier(installation, "weather");
    loadtest::Running running(installation);
    ASSERT_NE(0, running.port);
    ASSERT_TRUE(running.run.waitForLog("Waiting for connections...")) << installation.log();
    EXPECT_EQ(statusCode::OK,
              statusOf(ask(running.port, programtest::classifyRequest("weather", programtest::QUESTION))));
    EXPECT_EQ(statusCode::BAD_REQUEST, statusOf(ask(running.port, "not a request")));
    ASSERT_TRUE(running.stop()) << installation.log();

    const std::string log = installation.log();
    EXPECT_NE(std::string::npos, log.find("Closing server.")) << log;
    EXPECT_EQ(std::string::npos, log.find("[Error]")) << log;
    EXPECT_EQ(0u, loadtest::dumpsIn(installation.path("logs")));
    // The accept that the stop ended, when the accepting thread was in it: an
    // entry of level Log (its text holds a line feed, so the text starts on
    // the line after the entry's header).
    for (std::size_t at = log.find(ACCEPT_FAILED); at != std::string::npos; at = log.find(ACCEPT_FAILED, at + 1)) {
        ASSERT_GT(at, 0u);
        const std::size_t end = log[at - 1] == '\n' ? at - 1 : at;
        const std::size_t before = log.rfind('\n', end - 1);
        const std::size_t start = before == std::string::npos ? 0 : before + 1;
        const std::string header = log.substr(start, end - start);
        EXPECT_NE(std::string::npos, header.find(" [Log] [ThreadId: ")) << header;
    }
}

// The root is the prefix of the file names: without its '/', the files go
// beside the folder, as configurations rely on. The start-up says so once.
TEST(ServerStartAndStop, ARootPathWithoutItsSeparatorIsPointedOutAtStartUp) {
    const std::string LINE = "The classifier root path '";
    const struct {
        const char* root;
        // Where the classifier "news" is stored, in the installation.
        const char* file;
        bool pointedOut;
    } cases[] = {
        {"./cls", "clsnews.dat", true},
        {"./cls/", "cls/news.dat", false},
        {"", "classifiers/news.dat", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        Installation installation;
        programtest::Settings settings = loadtest::settings();
        settings.logLevel = "log";
        settings.classifierRootPath = c.root;
        installation.configure(settings);
        loadtest::Running running(installation);
        ASSERT_TRUE(running.run.waitForLog("Waiting for connections...")) << installation.log();
        const std::string log = installation.log();
        if (c.pointedOut) {
            const std::string expected = LINE + c.root +
                                         "' names a folder but does not end with '/': classifier files go beside that "
                                         "folder, as '" + c.root +
                                         "<classifier name>.dat'. End the path with '/' to keep them in it.";
            EXPECT_EQ(1u, loadtest::occurrences(log, expected)) << log;
        } else {
            EXPECT_EQ(std::string::npos, log.find(LINE)) << log;
        }
        EXPECT_EQ(statusCode::OK,
                  statusOf(ask(running.port, requests::request(requests::writeCalls("news", requests::create("w"))))));
        EXPECT_TRUE(std::filesystem::is_regular_file(installation.path(c.file)));
        EXPECT_TRUE(running.stop()) << installation.log();
    }
}

}  // namespace
