// The built server and the clients that hold its connections: idle, slow
// and non-reading clients are dropped after the limit on silence, a stop
// ends silent connections within a second, running out of descriptors
// neither spins nor stops the accepting loop, and nothing a client does
// reaches an assertion.

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LoadTestSupport.h"
#include "server/ConnectionParams.h"

namespace {

using namespace loadtest;
namespace requests = testsupport::requests;

const std::string CLASSIFIER = "weather";

// The lines of text that hold part.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The dump files in the installation's logs folder.
std::size_t dumps(const programtest::Installation& installation) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(installation.path("logs"), error)) {
        if (entry.path().filename().string().rfind("dump_threadid_", 0) == 0) ++count;
    }
    return count;
}

// The CPU time, in clock ticks, that process pid has used so far.
uint64_t cpuTicks(pid_t pid) {
    std::istringstream stat(programtest::readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    std::getline(stat, field, ')');
    // After the name: state, then fields 4 to 13; utime and stime are 14 and 15.
    std::vector<std::string> fields;
    while (stat >> field) fields.push_back(field);
    return fields.size() > 12 ? std::stoull(fields[11]) + std::stoull(fields[12]) : 0;
}

// The lowest descriptor number that process pid does not use.
int lowestFreeDescriptor(pid_t pid) {
    std::set<int> used;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        used.insert(std::stoi(entry.path().filename().string()));
    }
    int lowest = 0;
    while (used.count(lowest)) ++lowest;
    return lowest;
}

// Sets the limit on open descriptors of process pid, as `ulimit -n` does for
// the programs a shell starts; true when it is set.
bool limitDescriptors(pid_t pid, rlim_t count) {
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0) return false;
    limit.rlim_cur = count;
    return ::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

// A client on a bare socket, with a receive buffer of its own size when
// asked (a small one holds little of an answer the client does not read).
class Raw {
public:
    explicit Raw(uint16_t port, int receiveBuffer = 0) : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0) ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _connected = ::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Raw() { close(); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool connected() const { return _connected; }
    bool send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    void shutdown(int how) { ::shutdown(_fd, how); }
    // Whether something arrives, or the end, within limit.
    bool readable(std::chrono::milliseconds limit) {
        pollfd wanted{_fd, POLLIN, 0};
        return ::poll(&wanted, 1, static_cast<int>(limit.count())) == 1;
    }
    // Reads one piece; its size, 0 at the end, -1 on a failure.
    ssize_t readSome() {
        char buffer[4096];
        return ::recv(_fd, buffer, sizeof buffer, 0);
    }
    // Whether the server ends the stream (or resets it) within limit; what
    // arrives meanwhile is dropped.
    bool endsWithin(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (!readable(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) continue;
            if (readSome() <= 0) return true;
        }
        return false;
    }
    void reset() {
        const linger abort{1, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }
    void close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }

private:
    int _fd;
    bool _connected = false;
};

// A request whose answer is about 10 MB: many classifications of one text.
std::string largeAnswerRequest() {
    std::string calls;
    for (int i = 0; i < 40000; ++i) calls += requests::classify("c" + std::to_string(i), CLASSIFIER, "q");
    return requests::request(requests::plainTexts({{"q", programtest::QUESTION}}) + requests::readCalls(calls));
}

// A server of the given settings with the classifier installed, and the
// answer to a classification of QUESTION.
struct Classifying {
    explicit Classifying(programtest::Settings configuration) {
        installation.configure(configuration);
        classifier = programtest::installClassifier(installation, CLASSIFIER);
        question = programtest::classifyRequest(CLASSIFIER, programtest::QUESTION);
        answer = programtest::classifyAnswer(installation, *classifier, programtest::QUESTION);
    }
    programtest::Installation installation;
    std::unique_ptr<borvane::classifier::Classifier> classifier;
    std::string question;
    std::string answer;
};

const std::string TOO_SLOW_SENDING =
    " was too slow sending its request: less than 16384 bytes in 30000 ms. The connection is closed.";
const std::string TOO_SLOW_TAKING = " was too slow taking its answer: nothing taken for 30000 ms. The connection is closed.";

// The server as shipped, with its limit of 30 s: a client that sends
// nothing, one that sends a byte a second, and one that takes nothing of a
// large answer are each dropped about 30 s after they stopped moving on,
// while the server answers others meanwhile. Each drop is a line at level
// Log: no error entry, no dump. Takes about 35 s.
TEST(ServerConnections, IdleSlowAndNonReadingClientsAreDroppedAfterThirtySecondsWhileOthersAreServed) {
    const auto limit = std::chrono::milliseconds(borvane::quarvel::SILENCE_LIMIT);
    // Dropped within this time after the limit, however busy the machine.
    const auto late = 15s;
    programtest::Settings configuration = settings("4");
    configuration.maxInput = "-1";
    configuration.logLevel = "log";
    Classifying served(configuration);
    Running server(served.installation);
    ASSERT_NE(0, server.port);
    const int idle = idleDescriptors(server.pid);
    ASSERT_EQ(served.answer, ask(server.port, served.question));

    const Clock::time_point idleSince = Clock::now();
    Raw silent(server.port);
    ASSERT_TRUE(silent.connected());

    // A byte of a valid request each second, until the server ends the
    // connection.
    std::atomic<int64_t> slowDroppedAfter{-1};
    std::thread slow([&] {
        Raw client(server.port);
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; client.connected() && Clock::now() < start + limit + late; ++i) {
            if (client.readable(1s)) {
                if (client.readSome() <= 0) {
                    slowDroppedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                }
                return;
            }
            if (!client.send(served.question.substr(i % served.question.size(), 1))) return;
        }
    });

    const std::string large = largeAnswerRequest();
    Raw nonReading(server.port, 4096);
    ASSERT_TRUE(nonReading.connected());
    ASSERT_TRUE(nonReading.send(large));
    nonReading.shutdown(SHUT_WR);
    const Clock::time_point requestSent = Clock::now();
    // Some of the answer came: the server writes it.
    ASSERT_TRUE(nonReading.readable(EXCHANGE_LIMIT));
    ASSERT_GT(nonReading.readSome(), 0);

    // Others are served meanwhile.
    EXPECT_EQ(served.answer, ask(server.port, served.question));

    ASSERT_TRUE(silent.endsWithin(limit + late));
    const auto idleDropped = Clock::now() - idleSince;
    EXPECT_GE(idleDropped, limit);
    slow.join();
    EXPECT_GE(slowDroppedAfter.load(), limit.count());
    EXPECT_LT(slowDroppedAfter.load(), (limit + late).count());
    ASSERT_TRUE(server.run.waitForLog(TOO_SLOW_TAKING, EXCHANGE_LIMIT + limit));
    EXPECT_GE(Clock::now() - requestSent, limit);

    EXPECT_EQ(served.answer, ask(server.port, served.question));
    EXPECT_TRUE(descriptorsReturnTo(server.pid, idle));
    const std::string log = served.installation.log();
    EXPECT_EQ(2u, countOf(log, TOO_SLOW_SENDING)) << log;
    EXPECT_EQ(1u, countOf(log, TOO_SLOW_TAKING)) << log;
    EXPECT_EQ(0u, countOf(log, "[Error]")) << log;
    EXPECT_EQ(0u, dumps(served.installation));
    EXPECT_TRUE(server.stop());
}

// SIGTERM while every slot is held by a client that does not move on (idle,
// half way through its request, taking nothing of a large answer): the
// server ends within a second, with code 0, and answers none of the
// requests still being read.
TEST(ServerConnections, AStopEndsSilentConnectionsWithinASecond) {
    constexpr int SLOTS = 16;
    programtest::Settings configuration = settings(std::to_string(SLOTS));
    configuration.maxInput = "-1";
    configuration.logLevel = "log";
    Classifying served(configuration);
    Running server(served.installation);
    ASSERT_NE(0, server.port);
    const int idle = idleDescriptors(server.pid);

    std::vector<std::unique_ptr<Raw>> clients;
    for (int i = 0; i < SLOTS - 2; ++i) {
        clients.push_back(std::make_unique<Raw>(server.port));
        ASSERT_TRUE(clients.back()->connected());
    }
    Raw halfWay(server.port);
    ASSERT_TRUE(halfWay.connected());
    ASSERT_TRUE(halfWay.send(served.question.substr(0, served.question.size() / 2)));
    Raw nonReading(server.port, 4096);
    ASSERT_TRUE(nonReading.connected());
    ASSERT_TRUE(nonReading.send(largeAnswerRequest()));
    nonReading.shutdown(SHUT_WR);
    ASSERT_TRUE(nonReading.readable(EXCHANGE_LIMIT));
    ASSERT_GT(nonReading.readSome(), 0);
    ASSERT_TRUE(descriptorsReturnTo(server.pid, idle + SLOTS));

    const Clock::time_point stopped = Clock::now();
    server.run.signal(SIGTERM);
    const int code = server.run.exitCode();
    const auto took = Clock::now() - stopped;
    EXPECT_EQ(0, code);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(halfWay.endsWithin(platformtest::MUST_HAPPEN));
    const std::string log = served.installation.log();
    EXPECT_NE(std::string::npos, log.find("Closing server.")) << log;
    // Only the request of the non-reading client was read whole.
    EXPECT_EQ(1u, countOf(log, "Received a request from client with id ")) << log;
    EXPECT_EQ(static_cast<std::size_t>(SLOTS), countOf(log, "Finished connection with id ")) << log;
    // No error but the accept that the stop ended.
    EXPECT_EQ(countOf(log, "Error accepting a connection. "), countOf(log, "[Error]")) << log;
}

// Under `ulimit -n` with no descriptor left for the next client, the
// accepting loop waits between its tries instead of spinning a core; once
// the clients that hold descriptors leave, the server serves again.
TEST(ServerConnections, RunningOutOfDescriptorsNeitherSpinsNorStopsTheServer) {
    constexpr int CLIENTS = 6;
    constexpr uint64_t MOST_TICKS = 50;
    const auto window = 2s;
    Classifying served(settings("16"));
    Running server(served.installation);
    ASSERT_NE(0, server.port);
    ASSERT_EQ(served.answer, ask(server.port, served.question));
    const int idle = idleDescriptors(server.pid);

    // Two more descriptors, then none.
    ASSERT_TRUE(limitDescriptors(server.pid, static_cast<rlim_t>(lowestFreeDescriptor(server.pid) + 2)));
    std::vector<std::unique_ptr<Raw>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<Raw>(server.port));
        ASSERT_TRUE(clients.back()->connected());
    }
    ASSERT_TRUE(descriptorsReturnTo(server.pid, idle + 2));
    // The others wait in the queue while accept fails.
    const uint64_t before = cpuTicks(server.pid);
    std::this_thread::sleep_for(window);
    const uint64_t used = cpuTicks(server.pid) - before;
    EXPECT_LT(used, MOST_TICKS) << used << " ticks in 2 s; a spinning loop takes about "
                                << 2 * ::sysconf(_SC_CLK_TCK);

    clients.clear();
    EXPECT_TRUE(descriptorsReturnTo(server.pid, idle));
    EXPECT_EQ(served.answer, ask(server.port, served.question));
    ASSERT_TRUE(limitDescriptors(server.pid, 1024));
    EXPECT_EQ(served.answer, ask(server.port, served.question));
    EXPECT_TRUE(server.stop());
}

// What a client may do on the connection path: leave or reset at any point,
// shut down either side, stay silent until dropped or stopped. None of it
// reaches an assertion (which would end the process with 134 and write
// assertion.txt): the server answers every client that waits for an answer
// and ends with code 0 afterwards.
TEST(ServerConnections, NoClientBehaviourReachesAnAssertion) {
    constexpr int ROUNDS = 3;
    programtest::Settings configuration = settings("4");
    configuration.maxInput = "3000000";
    Classifying served(configuration);
    Running server(served.installation);
    ASSERT_NE(0, server.port);
    const uint16_t port = server.port;
    const std::string large = largeAnswerRequest();
    const std::string tooLarge(3500000, 'x');
    const std::string& question = served.question;
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"connects and leaves", [&] { Raw(port).close(); }},
        {"connects and resets", [&] { Raw(port).reset(); }},
        {"half a request, then a reset",
         [&] {
             Raw client(port);
             client.send(question.substr(0, question.size() / 2));
             client.reset();
         }},
        {"a request, then a reset while the answer is written",
         [&] {
             Raw client(port, 4096);
             client.send(large);
             client.shutdown(SHUT_WR);
             if (client.readable(EXCHANGE_LIMIT)) client.readSome();
             client.reset();
         }},
        {"a request, then leaves without reading the answer",
         [&] {
             Raw client(port);
             client.send(question);
             client.shutdown(SHUT_WR);
         }},
        {"a request too large, then a reset while it is drained",
         [&] {
             Raw client(port);
             client.send(tooLarge.substr(0, tooLarge.size() / 2));
             client.reset();
         }},
        {"a request too large, then a reset before the refusal",
         [&] {
             Raw client(port);
             client.send(tooLarge);
             client.shutdown(SHUT_WR);
             client.reset();
         }},
        {"both sides shut down after the request",
         [&] {
             Raw client(port);
             client.send(question);
             client.shutdown(SHUT_RDWR);
         }},
        {"the receiving side shut down before the request",
         [&] {
             Raw client(port);
             client.shutdown(SHUT_RD);
             client.send(question);
             client.shutdown(SHUT_WR);
             client.endsWithin(EXCHANGE_LIMIT);
         }},
        {"a reset while it waits in the queue",
         [&] {
             std::vector<std::unique_ptr<Raw>> holders;
             for (int i = 0; i < 4; ++i) holders.push_back(std::make_unique<Raw>(port));
             Raw queued(port);
             queued.reset();
         }},
    };
    for (int round = 0; round < ROUNDS; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.act();
            EXPECT_EQ(served.answer, ask(port, question));
        }
    }
    // All at once.
    std::vector<std::thread> clients;
    for (const Case& c : cases) clients.emplace_back(c.act);
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(served.answer, ask(port, question));
    EXPECT_FALSE(std::filesystem::exists(served.installation.path("assertion.txt")));
    EXPECT_EQ(0u, countOf(served.installation.log(), "[Failure]"));
    EXPECT_TRUE(server.stop()) << served.installation.log();
}

}  // namespace
