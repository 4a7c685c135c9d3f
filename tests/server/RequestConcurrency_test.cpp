// Processors of many connections on one registry: every request answered,
// and every train of every thread in the classifier at the end; a request
// that waits for a classifier another holds gives up when its thread is
// asked to stop.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/PlatformTestSupport.h"
#include "platform/platform/mutex/MutexImpl.h"
#include "platform/platform/thread/StopRequest.h"
#include "platform/windows/com/ComInitializer.h"
#include "server/JobDistributionImpl.h"
#include "server/ProtocolTestSupport.h"
#include "server/StatusCode.h"
#include "server/StringClassifier.h"

namespace {

namespace sharedload = protocoltest::sharedload;
namespace statusCode = borvane::quarvel::statusCode;
using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__)
constexpr int REQUESTS_PER_THREAD = 12;
#else
constexpr int REQUESTS_PER_THREAD = 60;
#endif
constexpr int THREADS = 8;

// A connection's processor with the initialiser its thread needs.
struct Connection {
    windows::com::ComInitializer com;
    std::unique_ptr<borvane::quarvel::StringClassifier> processor;
    std::string operator()(const std::string& request) {
        return protocoltest::wellFormed(processor->classify(request));
    }
};

TEST(RequestConcurrencyTest, trainsAndClassificationsOfManyConnectionsAllLand) {
    protocoltest::Server server;
    protocoltest::AnswerReader reader;
    ASSERT_EQ(statusCode::OK, reader.read(server.ask(sharedload::creation())).code);
    const sharedload::Result result = sharedload::run(THREADS, REQUESTS_PER_THREAD, [&] {
        return Connection{{}, server.makeProcessor()};
    });
    EXPECT_EQ(THREADS * REQUESTS_PER_THREAD, result.answered);
    EXPECT_EQ(sharedload::information(reader.schema().targetNamespace, result.trained),
              server.ask(sharedload::informationRequest()));
}

// Write calls on the classifier "c", with the text "t" when given.
std::string writes(const std::string& calls, const std::string& text = "") {
    using namespace testsupport::requests;
    return request((text.empty() ? "" : texts({{"t", text}})) + writeCalls("c", calls));
}

// Who holds a classifier file's lock while a request waits for it.
enum class Holder { AnotherServer, AnotherRequest };

// Holds the lock of the classifier file at path until release() or its end:
// another server's (through a lock file of its own, as another process has
// it), or another request's (on a thread of its own, through registry).
class Holding {
public:
    Holding(borvane::quarvel::JobDistributionImpl& registry, const std::string& path, Holder holder) {
        if (holder == Holder::AnotherServer) {
            const std::string name = registry.mutexName(path);
            platform::mutex::MutexImpl made(name.c_str());
            _file = ::open(("/proc/self/fd/" + std::to_string(made.handle())).c_str(), O_RDWR | O_CLOEXEC);
            EXPECT_EQ(0, ::flock(_file, LOCK_EX | LOCK_NB));
            return;
        }
        _thread = std::thread([&registry, path, this] {
            const std::unique_ptr<borvane::quarvel::JobDistribution::FileLock> lock = registry.lockFile(path);
            _held.open();
            _release.wait();
        });
        EXPECT_TRUE(_held.wait());
    }
    ~Holding() { release(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

    void release() {
        _release.open();
        if (_thread.joinable()) _thread.join();
        if (_file >= 0) ::close(_file);
        _file = -1;
    }

private:
    platformtest::Gate _held, _release;
    std::thread _thread;
    int _file = -1;
};

// A request that waits for its classifier's lock, which another server or
// request holds for a long write, gives up when its thread is asked to stop
// (the server stops): within a second while another server holds the lock,
// and as soon as the request of the same server that holds it lets go
// (rather than going on with its own write). It is answered 5000 with a
// message that says so, logged at level log (no failure: no error entry),
// and nothing is changed. A train waits at its first write call, a removal
// at its commit, and a classify when another server changed the file.
TEST(RequestConcurrencyTest, aRequestWaitingForAClassifierGivesUpWhenItsThreadIsAskedToStop) {
    using namespace testsupport::requests;
    using protocoltest::LinesLog;
    const std::string CLASSIFY = request(plainTexts({{"q", "words"}}) + readCalls(classify("q1", "c", "q")));
    const std::string STOPPING =
        "The server is stopping, so the request no longer waited for its classifier, which another request was "
        "using, and nothing was changed. Please send it again once the server runs.";
    const struct {
        const char* what;
        std::string request;
        Holder holder;
        // Another server wrote the file before it took the lock.
        bool fileChanged;
        // The answer's message holds the call.
        bool call;
    } cases[] = {
        {"a train, another server", writes(train("t", "words", "t"), "late words"), Holder::AnotherServer, false,
         true},
        {"a train, another request", writes(train("t", "words", "t"), "late words"), Holder::AnotherRequest, false,
         true},
        {"a removal, another server", writes(removeClassifier("r")), Holder::AnotherServer, false, false},
        {"a removal, another request", writes(removeClassifier("r")), Holder::AnotherRequest, false, false},
        {"a classify of a changed file, another server", CLASSIFY, Holder::AnotherServer, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        protocoltest::Server server;
        protocoltest::AnswerReader reader;
        const std::string creation = writes(create("c") + addClass("a", "words") + train("t", "words", "t"), "early");
        ASSERT_EQ(statusCode::OK, reader.read(server.ask(creation)).code);
        const std::string path = server.path("c");
        const std::string before = filetest::readText(path);
        Holding holding(server.services.registry(), path, c.holder);
        if (c.fileChanged) {
            // The classifier as another server saved it: the same content
            // in a new file.
            std::filesystem::remove(path);
            filetest::writeText(path, before);
        }

        platform::thread::StopRequest stop;
        auto answer = std::async(std::launch::async, [&] {
            const platform::thread::WatchedStop watching(stop);
            const windows::com::ComInitializer com;
            return protocoltest::wellFormed(server.makeProcessor()->classify(c.request));
        });
        EXPECT_TRUE(platformtest::staysBlocked(answer));
        stop.request();
        if (c.holder == Holder::AnotherRequest) holding.release();
        EXPECT_EQ(std::future_status::ready, answer.wait_for(1s));
        const bool answered = platformtest::completes(answer);
        // A request that went on waiting ends now.
        holding.release();
        ASSERT_TRUE(answered);
        const protocoltest::Answer read = reader.read(answer.get());
        EXPECT_EQ(statusCode::INTERNAL_ERROR, read.code);
        EXPECT_EQ(0u, read.message.find(STOPPING)) << read.message;
        EXPECT_EQ(c.call, read.message.size() > STOPPING.size()) << read.message;
        std::size_t logged = 0;
        for (const std::string& line : server.log.lines(LinesLog::LOG)) logged += line.find(STOPPING) != line.npos;
        EXPECT_EQ(1u, logged);
        EXPECT_TRUE(server.log.lines(LinesLog::ERROR).empty());
        EXPECT_TRUE(filetest::readText(path) == before) << "the file changed";
        EXPECT_EQ(statusCode::OK, reader.read(server.ask(CLASSIFY)).code);
    }
}

}  // namespace
