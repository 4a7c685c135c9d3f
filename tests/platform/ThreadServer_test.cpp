#include "platform/net/server/ThreadServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/util/MethodCaller.h"
#include "platform/net/server/Connection.h"
#include "platform/net/server/ThreadServerLog.h"
#include "platform/net/socket/SocketException.h"
#include "platform/platform/thread/ThreadException.h"
#include "platform/platform/thread/ThreadFactoryImpl.h"
#include "PlatformTestSupport.h"
#include "SocketTestSupport.h"
#include "support/Sanitizers.h"

namespace {

using net::socket::SocketStream;
using platformtest::MUST_HAPPEN;
using sockettest::ask;
using sockettest::errorOf;

// What the connections of one server did, in order ("start 1", "end 1",
// "stop 1", "threw 1", "deleted 1"; "late end 1" when stop() had returned
// before the client went).
class Journal {
public:
    void note(const char* what, uint32_t id) {
        std::lock_guard<std::mutex> held(_mutex);
        _events.push_back(std::string(what) + " " + std::to_string(id));
        _changed.notify_all();
    }

    // Whether the journal holds count events beginning with what before the
    // deadline.
    bool waitFor(const char* what, std::size_t count) {
        std::unique_lock<std::mutex> held(_mutex);
        return _changed.wait_for(held, MUST_HAPPEN, [&] { return countLocked(what) >= count; });
    }

    std::size_t count(const char* what) {
        std::lock_guard<std::mutex> held(_mutex);
        return countLocked(what);
    }

    // Where event stands in the journal (the size when it is missing).
    std::size_t position(const std::string& event) {
        std::lock_guard<std::mutex> held(_mutex);
        return static_cast<std::size_t>(std::find(_events.begin(), _events.end(), event) - _events.begin());
    }

    bool has(const std::string& event) {
        std::lock_guard<std::mutex> held(_mutex);
        return std::find(_events.begin(), _events.end(), event) != _events.end();
    }

    std::atomic<bool> stopReturned{false};

private:
    std::size_t countLocked(const char* what) const {
        const std::string prefix = std::string(what) + " ";
        return static_cast<std::size_t>(std::count_if(
            _events.begin(), _events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _events;
};

// Reads the client's request until it shuts down its sending side and
// answers "id <id>". The request "throw" makes the body fail after it has
// armed its quit guard; a connection asked to stop leaves without an answer.
class JournalConnection : public net::server::Connection {
public:
    JournalConnection(platform::thread::ThreadFactory* factory, uint32_t id, Journal* journal)
        : Connection(id, factory), _journal(journal) {}
    ~JournalConnection() override { _journal->note("deleted", id()); }

    void stop() override {
        _stopRequested.store(true);
        _journal->note("stop", id());
    }

    void run() override {
        try {
            serve();
        } catch (const std::runtime_error&) {
            // The quit guard has already run; the thread still lives.
            _journal->note("threw", id());
        } catch (const net::socket::SocketException&) {
            _journal->note("socket error", id());
        }
    }

private:
    void serve() {
        util::MethodCaller0<Connection, void (Connection::*)()> quitter(this, &Connection::quit);
        _journal->note("start", id());
        const std::string request = sockettest::readToEnd(*socketStream());
        _journal->note(_journal->stopReturned.load() ? "late end" : "end", id());
        if (request == "throw") throw std::runtime_error("asked to fail");
        if (_stopRequested.load()) return;
        const std::string answer = "id " + std::to_string(id());
        socketStream()->write(answer.data(), answer.size());
        socketStream()->shutdown(SocketStream::SEND);
    }

    Journal* _journal;
    std::atomic<bool> _stopRequested{false};
};

class RecordingLog : public net::server::ThreadServerLog {
public:
    using Clock = std::chrono::steady_clock;

    void log(const char* text) override {
        std::lock_guard<std::mutex> held(_mutex);
        _lines.emplace_back(text);
        _times.push_back(Clock::now());
        _changed.notify_all();
    }
    void logStopping(const char* text) override {
        std::lock_guard<std::mutex> held(_mutex);
        _stoppingLines.emplace_back(text);
    }
    // The failures while serving.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> held(_mutex);
        return _lines;
    }
    // The failures once the stop had begun.
    std::vector<std::string> stoppingLines() {
        std::lock_guard<std::mutex> held(_mutex);
        return _stoppingLines;
    }
    // When each line was written.
    std::vector<Clock::time_point> times() {
        std::lock_guard<std::mutex> held(_mutex);
        return _times;
    }
    // Whether count lines are written before the deadline.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> held(_mutex);
        return _changed.wait_for(held, MUST_HAPPEN, [&] { return _lines.size() >= count; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
    std::vector<Clock::time_point> _times;
    std::vector<std::string> _stoppingLines;
};

using Server = net::server::ThreadServer<JournalConnection, Journal*>;

// A server on 127.0.0.1 at a port of the system's choice, with the plain
// thread factory; stopped and joined at the end of the test.
struct Running {
    explicit Running(int32_t maxClients, platform::thread::ThreadFactory* factory = nullptr)
        : server(factory ? factory : &plain, 0, maxClients, 16, &journal, &log, net::socket::ListenOn::LOOPBACK),
          port(server.localPort()) {}
    ~Running() {
        server.stop();
        server.join();
    }

    platform::thread::ThreadFactoryImpl plain{nullptr};
    Journal journal;
    RecordingLog log;
    Server server;
    uint16_t port;
};

const char ACCEPT_FAILED[] = "Error accepting a connection. Failed using the accept system call. ";

TEST(ThreadServer, SequentialClientsGetIdsFromOne) {
    Running r(2);
    r.server.start();
    EXPECT_EQ("id 1", ask(r.port, "a"));
    EXPECT_EQ("id 2", ask(r.port, "b"));
    EXPECT_EQ("id 3", ask(r.port, "c"));
    r.server.stop();
    EXPECT_EQ(3u, r.journal.count("deleted"));
}

TEST(ThreadServer, WithOneSlotASecondClientWaitsUntilTheFirstHasQuit) {
    Running r(1);
    r.server.start();
    net::socket::ClientSocketFactoryImpl factory;
    std::unique_ptr<net::socket::ClientSocket> first(factory.create());
    SocketStream* firstStream = first->connect("127.0.0.1", r.port);
    ASSERT_TRUE(r.journal.waitFor("start", 1));

    auto second = std::async(std::launch::async, [&] { return ask(r.port, "second"); });
    EXPECT_TRUE(platformtest::staysBlocked(second));
    EXPECT_FALSE(r.journal.has("start 2"));

    firstStream->shutdown(SocketStream::SEND);
    char answer[4];
    firstStream->readFully(answer, sizeof answer);
    EXPECT_EQ("id 1", std::string(answer, sizeof answer));
    ASSERT_TRUE(platformtest::completes(second));
    EXPECT_EQ("id 2", second.get());
    // The first was reclaimed before its slot served the second.
    EXPECT_LT(r.journal.position("deleted 1"), r.journal.position("start 2"));
}

TEST(ThreadServer, AConnectionThatFailsIsReclaimedAndTheNextClientServed) {
    Running r(1);
    r.server.start();
    EXPECT_EQ("", ask(r.port, "throw"));
    EXPECT_EQ("id 2", ask(r.port, "next"));
    EXPECT_TRUE(r.journal.has("threw 1"));
    EXPECT_TRUE(r.journal.waitFor("deleted", 1));
}

TEST(ThreadServer, StopWithoutClientsEndsBothThreadsAndRunsOnce) {
    Running r(3);
    r.server.start();
    r.server.stop();
    r.server.stop();
    r.server.join();
    // The accept that the close ended, if the accepting thread had got there,
    // is the stop's and no failure.
    EXPECT_TRUE(r.log.lines().empty());
    const std::vector<std::string> lines = r.log.stoppingLines();
    EXPECT_LE(lines.size(), 1u);
    for (const std::string& line : lines) EXPECT_EQ(0u, line.rfind(ACCEPT_FAILED, 0)) << line;
}

// The accepting thread waits for the slot that a silent client holds, and
// the stop's closed socket fails the accept it then makes: a line of the
// stop, not a failure (every stop once logged it as an error, with a dump).
// The thread may not yet be past its test of the stop flag when the stop
// begins, and then ends without an accept; some of a few rounds log it.
TEST(ThreadServer, TheAcceptThatTheStopEndsIsLoggedAsTheStopsNotAsAFailure) {
    std::size_t logged = 0;
    for (int round = 0; round < 5 && logged == 0; ++round) {
        Running r(1);
        r.server.start();
        net::socket::ClientSocketFactoryImpl factory;
        std::unique_ptr<net::socket::ClientSocket> silent(factory.create());
        silent->connect("127.0.0.1", r.port);
        ASSERT_TRUE(r.journal.waitFor("start", 1));
        auto stopping = std::async(std::launch::async, [&] { r.server.stop(); });
        ASSERT_TRUE(r.journal.waitFor("stop", 1));
        silent.reset();
        ASSERT_TRUE(platformtest::completes(stopping));
        EXPECT_TRUE(r.log.lines().empty()) << r.log.lines().front();
        const std::vector<std::string> lines = r.log.stoppingLines();
        EXPECT_LE(lines.size(), 1u);
        for (const std::string& line : lines) EXPECT_EQ(0u, line.rfind(ACCEPT_FAILED, 0)) << line;
        logged += lines.size();
    }
    EXPECT_EQ(1u, logged);
}

TEST(ThreadServer, StopWaitsForConnectionsWhoseClientsAreSilent) {
    constexpr int CLIENTS = 3;
    Running r(4);
    r.server.start();
    net::socket::ClientSocketFactoryImpl factory;
    std::vector<std::unique_ptr<net::socket::ClientSocket>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back(factory.create());
        clients.back()->connect("127.0.0.1", r.port);
    }
    ASSERT_TRUE(r.journal.waitFor("start", CLIENTS));

    auto stopping = std::async(std::launch::async, [&] {
        r.server.stop();
        r.journal.stopReturned.store(true);
    });
    // Every connection is asked to stop; none can, since its client is silent.
    ASSERT_TRUE(r.journal.waitFor("stop", CLIENTS));
    EXPECT_TRUE(platformtest::staysBlocked(stopping));
    clients.clear();
    ASSERT_TRUE(platformtest::completes(stopping));
    EXPECT_EQ(static_cast<std::size_t>(CLIENTS), r.journal.count("end"));
    EXPECT_EQ(0u, r.journal.count("late end"));
    EXPECT_EQ(static_cast<std::size_t>(CLIENTS), r.journal.count("deleted"));
}

TEST(ThreadServer, ATakenPortOrNoSlotsRefuseToStart) {
    platform::thread::ThreadFactoryImpl factory(nullptr);
    Journal journal;
    sockettest::Listener taken;
    const int before = sockettest::openDescriptors();
    EXPECT_EQ("The port, " + std::to_string(taken.port) + ", is already in use.",
              errorOf<net::socket::PortAlreadyInUseException>(
                  [&] { Server server(&factory, taken.port, 2, 16, &journal, nullptr); }));
    for (int32_t maxClients : {0, -1}) {
        EXPECT_EQ("The maximum number of clients must be at least 1, not " + std::to_string(maxClients) + ".",
                  errorOf<exceptions::IllegalArgumentException>(
                      [&] { Server server(&factory, 0, maxClients, 16, &journal, nullptr); }));
    }
    EXPECT_EQ(before, sockettest::openDescriptors());
}

// A thread whose start fails when asked to, as when the system has no thread
// left to give.
class FailingStart : public platform::thread::Thread {
public:
    FailingStart(platform::thread::Thread* thread, bool fail) : _thread(thread), _fail(fail) {}
    void start() override {
        if (_fail) throw platform::thread::ThreadException("no thread left");
        _thread->start();
    }
    void setName(const std::string& name) override { _thread->setName(name); }
    const std::string& getName() const override { return _thread->getName(); }
    bool join(uint64_t milliseconds) override { return _thread->join(milliseconds); }
    void join() override { _thread->join(); }
    void terminate() override { _thread->terminate(); }
    bool isCurrent() override { return _thread->isCurrent(); }

private:
    std::unique_ptr<platform::thread::Thread> _thread;
    bool _fail;
};

class SecondStartFails : public platform::thread::ThreadFactory {
public:
    platform::thread::Thread* create(platform::thread::Runnable* body) override {
        return new FailingStart(_plain.create(body), ++_made == 2);
    }

private:
    platform::thread::ThreadFactoryImpl _plain{nullptr};
    int _made = 0;
};

// Start-up fails half way: the accepting thread runs, the reclaiming one
// never started. Stopping still ends everything, served connections included.
TEST(ThreadServer, StopAfterAHalfFailedStartEndsWhatDidStart) {
    SecondStartFails factory;
    Running r(2, &factory);
    EXPECT_EQ("no thread left", errorOf<platform::thread::ThreadException>([&] { r.server.start(); }));
    EXPECT_EQ("id 1", ask(r.port, "a"));
    EXPECT_EQ("id 2", ask(r.port, "b"));
    r.server.stop();
    r.server.join();
    EXPECT_EQ(2u, r.journal.count("deleted"));
}

// Every descriptor the server and its connections opened is given back.
TEST(ThreadServer, AThousandConnectionsLeaveNoDescriptorBehind) {
    constexpr int CLIENTS = 4;
    constexpr int EACH = 250;
    const int before = sockettest::openDescriptors();
    std::vector<std::string> answers;
    {
        Running r(CLIENTS);
        r.server.start();
        std::vector<std::vector<std::string>> answered(CLIENTS);
        std::vector<std::thread> clients;
        for (int c = 0; c < CLIENTS; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; i < EACH; ++i) answered[c].push_back(ask(r.port, "x"));
            });
        }
        for (std::thread& client : clients) client.join();
        r.server.stop();
        EXPECT_EQ(static_cast<std::size_t>(CLIENTS * EACH), r.journal.count("deleted"));
        for (const auto& some : answered) answers.insert(answers.end(), some.begin(), some.end());
    }
    EXPECT_EQ(before, sockettest::openDescriptors());
    std::vector<std::string> expected;
    for (int id = 1; id <= CLIENTS * EACH; ++id) expected.push_back("id " + std::to_string(id));
    std::sort(answers.begin(), answers.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, answers);
}

// The process may open no further descriptor while it exists: its limit is
// set to the lowest free number.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowest);
        rlimit limit = _saved;
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        _set = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    ~NoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &_saved); }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

    bool set() const { return _set; }

private:
    rlimit _saved{};
    bool _set = false;
};

// A client that finds the process without a descriptor to accept it with:
// each failed accept is logged, and the next one waits ACCEPT_RETRY_WAIT ms
// instead of spinning. Once descriptors are free again, the client that
// waited in the queue is served.
TEST(ThreadServer, AfterRunningOutOfDescriptorsTheAcceptingLoopWaitsBeforeTryingAgain) {
    if (QUARVEL_TYPE_CHECKED) GTEST_SKIP() << "the type checks of this build need free descriptors";
    constexpr std::size_t FAILURES = 3;
    Running r(2);
    r.server.start();
    // Made before the limit; it needs no new descriptor to connect.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    timeval bounded{};
    bounded.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(MUST_HAPPEN).count());
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bounded, sizeof bounded);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(r.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        NoDescriptorLeft limit;
        ASSERT_TRUE(limit.set());
        ASSERT_EQ(0, ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address));
        ASSERT_TRUE(r.log.waitFor(FAILURES));
    }
    const std::vector<std::string> lines = r.log.lines();
    const std::vector<RecordingLog::Clock::time_point> times = r.log.times();
    for (std::size_t i = 0; i < FAILURES; ++i) {
        EXPECT_EQ(0u, lines[i].rfind(ACCEPT_FAILED, 0)) << lines[i];
        EXPECT_NE(std::string::npos, lines[i].find("Too many open files")) << lines[i];
        EXPECT_NE(std::string::npos, lines[i].find(" Error code: 10024.")) << lines[i];
        if (i > 0) {
            EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(Server::ACCEPT_RETRY_WAIT)) << i;
        }
    }

    ASSERT_EQ(1, ::send(client, "a", 1, MSG_NOSIGNAL));
    ::shutdown(client, SHUT_WR);
    char answer[16];
    std::string received;
    for (ssize_t n; (n = ::recv(client, answer, sizeof answer, 0)) > 0;) {
        received.append(answer, static_cast<std::size_t>(n));
    }
    ::close(client);
    EXPECT_EQ("id 1", received);
}

}  // namespace
