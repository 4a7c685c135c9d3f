// The built server's start and stop as an operator sees them in the log: a
// stop by SIGTERM is no error, and a classifier root path without its
// separator is pointed out at start-up. A stop ends within a second also
// while requests wait for a classifier that another server holds (they are
// refused and store nothing), and an answer that it cuts ends with a reset.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/LoadTestSupport.h"
#include "server/ProgramTestSupport.h"
#include "server/StatusCode.h"
#include "support/FolderNames.h"
#include "support/LoopbackClient.h"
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

// The lock files of a lock folder, held as another server's long write
// holds its classifier's, for the holder's life.
class HeldLockFiles {
public:
    explicit HeldLockFiles(const std::string& folder) {
        for (const std::string& name : testsupport::namesIn(folder)) {
            const int fd = ::open((folder + "/" + name).c_str(), O_RDWR | O_CLOEXEC);
            EXPECT_LE(0, fd) << name;
            if (fd < 0) continue;
            _files.push_back(fd);
            EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB)) << name;
        }
    }
    ~HeldLockFiles() { release(); }
    HeldLockFiles(const HeldLockFiles&) = delete;
    HeldLockFiles& operator=(const HeldLockFiles&) = delete;

    std::size_t count() const { return _files.size(); }
    void release() {
        for (const int fd : _files) ::close(fd);
        _files.clear();
    }

private:
    std::vector<int> _files;
};

// Whether process pid waits for a lock file, as the system's table of file
// locks shows it ("1: -> FLOCK  ADVISORY  WRITE <pid> ...").
bool waitsForALockFile(pid_t pid) {
    std::ifstream table("/proc/locks");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, arrow, kind, mode, access, owner;
        fields >> slot >> arrow >> kind >> mode >> access >> owner;
        if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid)) return true;
    }
    return false;
}

// Requests that wait for their classifier while another server holds its
// lock for a long write (a train, a removal, and a classify of the file
// that server changed) do not hold a stop up: the server ends within a
// second, without an error entry or a dump, every waiting request is
// answered 5000 with the reason, and the file stays as it was. (Before, the
// server waited for as long as the other server's write lasted.)
TEST(ServerStartAndStop, AStopWhileRequestsWaitForAnotherServersLockEndsWithinASecondAndStoresNothing) {
    const std::string STOPPING =
        "The server is stopping, so the request no longer waited for its classifier, which another request was "
        "using, and nothing was changed.";
    platformtest::LockFolder locks;
    Installation installation;
    programtest::Settings settings = loadtest::settings();
    settings.logLevel = "log";
    installation.configure(settings);
    programtest::installClassifier(installation, "weather");
    const std::string file = installation.path("classifiers/weather.dat");
    const std::string before = programtest::readFile(file);
    loadtest::Running running(installation);
    ASSERT_NE(0, running.port);
    // Loaded, and its lock file made.
    ASSERT_EQ(statusCode::OK,
              statusOf(ask(running.port, programtest::classifyRequest("weather", programtest::QUESTION))));

    HeldLockFiles held(locks.path());
    ASSERT_EQ(1u, held.count());
    // The other server's last commit: the same content in a new file.
    std::filesystem::remove(file);
    programtest::writeFile(file, before);
    const std::string waiting[] = {
        loadtest::trainRequest("weather", "weather", "late rain"),
        loadtest::writeRequest("weather", requests::removeClassifier("r")),
        programtest::classifyRequest("weather", programtest::QUESTION),
    };
    std::vector<std::future<std::string>> answers;
    for (const std::string& request : waiting) {
        answers.push_back(std::async(std::launch::async, [&running, request] { return ask(running.port, request); }));
    }
    const auto deadline = std::chrono::steady_clock::now() + programtest::MUST_HAPPEN;
    while (loadtest::occurrences(installation.log(), "Received a request from client with id") < 4 ||
           !waitsForALockFile(running.pid)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << installation.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    running.run.signal(SIGTERM);
    EXPECT_EQ(0, running.run.exitCode(std::chrono::seconds(1))) << "the stop waited for the other server";
    // A server that went on waiting gets the lock now and ends.
    held.release();
    EXPECT_EQ(0, running.run.exitCode());
    for (std::future<std::string>& answer : answers) {
        const std::string text = answer.get();
        EXPECT_EQ(statusCode::INTERNAL_ERROR, statusOf(text)) << text;
        EXPECT_NE(std::string::npos, text.find(STOPPING)) << text;
    }
    EXPECT_TRUE(programtest::readFile(file) == before) << "a refused request changed the classifier";
    const std::string log = installation.log();
    EXPECT_EQ(std::string::npos, log.find("[Error]")) << log;
    EXPECT_EQ(0u, loadtest::dumpsIn(installation.path("logs")));
}

// A client that pauses while it takes a large answer when the server stops
// gets what was sent and then a reset, so that it cannot take the part for
// the whole answer (before, the stream ended as after a whole answer); the
// log says so at level log. (The server has ended by then: the client reads
// only afterwards.)
TEST(ServerStartAndStop, AStopCutsTheAnswerOfAPausingClientWithAReset) {
    Installation installation;
    programtest::Settings settings = loadtest::settings();
    settings.logLevel = "log";
    settings.maxInput = "-1";
    installation.configure(settings);
    programtest::installClassifier(installation, "weather");
    loadtest::Running running(installation);
    ASSERT_NE(0, running.port);
    // An answer of about 14 MB, more than the system's buffers on both sides
    // of the connection hold.
    std::string calls;
    for (int i = 0; i < 60000; ++i) calls += requests::classify("c" + std::to_string(i), "weather", "q");
    const std::string request =
        requests::request(requests::plainTexts({{"q", programtest::QUESTION}}) + requests::readCalls(calls));

    testsupport::LoopbackClient client(running.port);
    const auto deadline = std::chrono::steady_clock::now() + loadtest::EXCHANGE_LIMIT;
    ASSERT_TRUE(client.connect(65536));
    ASSERT_TRUE(client.send(request, deadline));
    ASSERT_TRUE(client.endSending());
    // The answer has begun; the client takes no more for now.
    ASSERT_TRUE(client.readable(deadline));

    running.run.signal(SIGTERM);
    ASSERT_EQ(0, running.run.exitCode());
    std::string head;
    uint64_t received = 0;
    EXPECT_FALSE(client.readToEnd(head, 4096, received, deadline)) << "the cut answer ended as a whole one";
    EXPECT_EQ(ECONNRESET, client.failure());
    EXPECT_EQ(statusCode::OK, statusOf(head)) << head.substr(0, 200);
    EXPECT_LT(received, 10000000u);
    const std::string log = installation.log();
    EXPECT_NE(std::string::npos,
              log.find("was taking its answer when the server stopped: the answer is cut and the connection reset."))
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(std::string::npos, log.find("[Error]"));
    EXPECT_EQ(0u, loadtest::dumpsIn(installation.path("logs")));
}

}  // namespace
