// The built server and the clients that hold its connections: idle, slow
// and non-reading clients are dropped after the limit on silence, a stop
// ends silent connections within a second, running out of descriptors
// neither spins nor stops the accepting loop, and nothing a client does
// reaches an assertion.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LoadTestSupport.h"
#include "support/Sanitizers.h"
#include "server/ConnectionParams.h"

namespace {

using namespace loadtest;
namespace requests = testsupport::requests;

const std::string CLASSIFIER = "weather";

// The descriptors that process pid holds: each number and what it is.
std::map<int, std::string> heldDescriptors(pid_t pid) {
    std::map<int, std::string> held;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        held[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path(), error).string();
    }
    return held;
}

// What process pid holds, a descriptor a line.
std::string descriptorList(pid_t pid) {
    std::string list;
    for (const auto& [number, what] : heldDescriptors(pid)) list += std::to_string(number) + " " + what + "\n";
    return list;
}

// The lowest descriptor number that process pid does not use while it holds
// no more than its idle descriptors. A look that finds more has caught a
// descriptor the process holds for a moment, whose number is free again
// once it is closed: it looks again.
int lowestFreeDescriptor(pid_t pid, int idle) {
    const auto deadline = Clock::now() + platformtest::MUST_HAPPEN;
    std::map<int, std::string> held = heldDescriptors(pid);
    while (held.size() > static_cast<std::size_t>(idle) && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        held = heldDescriptors(pid);
    }
    int lowest = 0;
    while (held.count(lowest)) ++lowest;
    return lowest;
}

using Client = testsupport::LoopbackClient;

// A client connected to port; the test fails when it cannot connect.
std::unique_ptr<Client> connected(uint16_t port, int receiveBuffer = 0) {
    auto client = std::make_unique<Client>(port);
    EXPECT_TRUE(client->connect(receiveBuffer));
    return client;
}

// A client that sends request, ends it and then takes nothing of the answer
// but its first bytes, which show that the server writes it.
std::unique_ptr<Client> nonReading(uint16_t port, const std::string& request) {
    std::unique_ptr<Client> client = connected(port, 4096);
    const auto deadline = Clock::now() + EXCHANGE_LIMIT;
    EXPECT_TRUE(client->send(request, deadline) && client->endSending() && client->readable(deadline));
    return client;
}

// A request whose answer is about 10 MB: many classifications of one text.
std::string largeAnswerRequest() {
    std::string calls;
    for (int i = 0; i < 40000; ++i) calls += requests::classify("c" + std::to_string(i), CLASSIFIER, "q");
    return requests::request(requests::plainTexts({{"q", programtest::QUESTION}}) + requests::readCalls(calls));
}

// An installation of the server with the classifier, configured with the
// settings of these tests and the given ones, and the answer to a
// classification of QUESTION.
struct Classifying {
    explicit Classifying(const std::string& maxClients, const std::string& maxInput = "1000000",
                         const std::string& logLevel = "error") {
        programtest::Settings configuration = settings(maxClients);
        configuration.maxInput = maxInput;
        configuration.logLevel = logLevel;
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
    Classifying served("4", "-1", "log");
    Running server(served.installation);
    ASSERT_NE(0, server.port);
    const int idle = idleDescriptors(server.pid);
    ASSERT_EQ(served.answer, ask(server.port, served.question));

    const Clock::time_point idleSince = Clock::now();
    std::unique_ptr<Client> silent = connected(server.port);

    // A byte of a valid request each second, until the server ends the
    // connection.
    std::atomic<int64_t> slowDroppedAfter{-1};
    auto slow = std::async(std::launch::async, [&] {
        std::unique_ptr<Client> client = connected(server.port);
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; Clock::now() < start + limit + late; ++i) {
            if (client->readable(Clock::now() + 1s)) {
                if (client->endsBefore(Clock::now())) {
                    slowDroppedAfter =
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                }
                return;
            }
            if (!client->send(served.question.substr(i % served.question.size(), 1), Clock::now() + 1s)) return;
        }
    });

    const Clock::time_point requestSent = Clock::now();
    std::unique_ptr<Client> notReading = nonReading(server.port, largeAnswerRequest());
    // Others are served meanwhile.
    EXPECT_EQ(served.answer, ask(server.port, served.question));

    ASSERT_TRUE(silent->endsBefore(idleSince + limit + late));
    EXPECT_GE(Clock::now() - idleSince, limit);
    slow.wait();
    EXPECT_GE(slowDroppedAfter.load(), limit.count());
    ASSERT_TRUE(server.run.waitForLog(TOO_SLOW_TAKING, EXCHANGE_LIMIT + limit));
    EXPECT_GE(Clock::now() - requestSent, limit);

    EXPECT_EQ(served.answer, ask(server.port, served.question));
    EXPECT_TRUE(descriptorsReturnTo(server.pid, idle));
    const std::string log = served.installation.log();
    EXPECT_EQ(2u, occurrences(log, TOO_SLOW_SENDING)) << log;
    EXPECT_EQ(1u, occurrences(log, TOO_SLOW_TAKING)) << log;
    EXPECT_EQ(0u, occurrences(log, "[Error]")) << log;
    EXPECT_EQ(0u, dumpsIn(served.installation.path("logs")));
    EXPECT_TRUE(server.stop());
}

// SIGTERM while every slot is held by a client that does not move on (idle,
// half way through its request, taking nothing of a large answer): the
// server ends within a second, with code 0, and answers none of the
// requests still being read.
TEST(ServerConnections, AStopEndsSilentConnectionsWithinASecond) {
    constexpr int SLOTS = 16;
    Classifying served(std::to_string(SLOTS), "-1", "log");
    Running server(served.installation);
    ASSERT_NE(0, server.port);
    const int idle = idleDescriptors(server.pid);

    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < SLOTS - 2; ++i) clients.push_back(connected(server.port));
    std::unique_ptr<Client> halfWay = connected(server.port);
    ASSERT_TRUE(halfWay->send(served.question.substr(0, served.question.size() / 2), Clock::now() + EXCHANGE_LIMIT));
    std::unique_ptr<Client> notReading = nonReading(server.port, largeAnswerRequest());
    ASSERT_TRUE(descriptorsReturnTo(server.pid, idle + SLOTS));

    const Clock::time_point stopped = Clock::now();
    server.run.signal(SIGTERM);
    const int code = server.run.exitCode();
    const auto took = Clock::now() - stopped;
    EXPECT_EQ(0, code);
    // The sanitized builds run slower and look for leaks before they exit.
    EXPECT_LT(took, QUARVEL_SANITIZED ? 3s : 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(halfWay->endsBefore(Clock::now() + platformtest::MUST_HAPPEN));
    const std::string log = served.installation.log();
    EXPECT_NE(std::string::npos, log.find("Closing server.")) << log;
    // Only the request of the non-reading client was read whole.
    EXPECT_EQ(1u, occurrences(log, "Received a request from client with id ")) << log;
    EXPECT_EQ(static_cast<std::size_t>(SLOTS), occurrences(log, "Finished connection with id ")) << log;
    // No error: the accept that the stop ended is none.
    EXPECT_EQ(0u, occurrences(log, "[Error]")) << log;
}

// Under `ulimit -n` with no descriptor left for the next client, the
// accepting loop waits between its tries instead of spinning a core; once
// the clients that hold descriptors leave, the server serves again.
TEST(ServerConnections, RunningOutOfDescriptorsNeitherSpinsNorStopsTheServer) {
    if (QUARVEL_TYPE_CHECKED) GTEST_SKIP() << "the type checks of this build need free descriptors";
    constexpr int CLIENTS = 6;
    constexpr uint64_t MOST_TICKS = 50;
    const auto window = 2s;
    Classifying served("16");
    Running server(served.installation);
    ASSERT_NE(0, server.port);
    ASSERT_EQ(served.answer, ask(server.port, served.question));
    const int idle = idleDescriptors(server.pid);

    // Two more descriptors, then none. The accept that the accepting loop
    // waits in took its descriptor's number when it began, before the limit
    // (the number that was lowest then, beyond the limit when the request
    // before still held descriptors): that gives one connection more.
    const int limit = lowestFreeDescriptor(server.pid, idle) + 2;
    ASSERT_TRUE(limitProcess(server.pid, RLIMIT_NOFILE, static_cast<rlim_t>(limit)));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < CLIENTS; ++i) clients.push_back(connected(server.port));
    const auto deadline = Clock::now() + platformtest::MUST_HAPPEN;
    while (connectionDescriptors(server.pid) < 2 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The others wait in the queue while accept fails.
    const uint64_t before = cpuTicks(server.pid);
    std::this_thread::sleep_for(window);
    const uint64_t used = cpuTicks(server.pid) - before;
    EXPECT_LT(used, MOST_TICKS) << used << " ticks in 2 s; a spinning loop takes about "
                                << 2 * ::sysconf(_SC_CLK_TCK);
    const int connections = connectionDescriptors(server.pid);
    EXPECT_TRUE(connections == 2 || connections == 3) << connections << " connections held:\n"
                                                      << descriptorList(server.pid);
    EXPECT_EQ(idle + connections, descriptors(server.pid)) << descriptorList(server.pid);

    clients.clear();
    EXPECT_TRUE(descriptorsReturnTo(server.pid, idle));
    EXPECT_EQ(served.answer, ask(server.port, served.question));
    ASSERT_TRUE(limitProcess(server.pid, RLIMIT_NOFILE, 1024));
    EXPECT_EQ(served.answer, ask(server.port, served.question));
    EXPECT_TRUE(server.stop());
}

// What a client may do on the connection path: leave or reset at any point,
// shut down either side, leave while it waits in the queue. None of it
// reaches an assertion (which would end the process with 134 and write
// assertion.txt): the server answers every client that waits for an answer
// and ends with code 0 afterwards. (Silent clients and stops are above.)
TEST(ServerConnections, NoClientBehaviourReachesAnAssertion) {
    constexpr int ROUNDS = 3;
    constexpr int SLOTS = 4;
    Classifying served(std::to_string(SLOTS), "3000000");
    Running server(served.installation);
    ASSERT_NE(0, server.port);
    const uint16_t port = server.port;
    const std::string large = largeAnswerRequest();
    const std::string tooLarge(3500000, 'x');
    const std::string& question = served.question;
    // A client that sends bytes (a failure is ignored: the server may have
    // gone on already) and, when asked, ends them.
    const auto sending = [&](const std::string& bytes, bool end) {
        std::unique_ptr<Client> client = connected(port);
        client->send(bytes, Clock::now() + EXCHANGE_LIMIT);
        if (end) client->endSending();
        return client;
    };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"connects and leaves", [&] { connected(port)->close(); }},
        {"connects and resets", [&] { connected(port)->reset(); }},
        {"half a request, then a reset", [&] { sending(question.substr(0, question.size() / 2), false)->reset(); }},
        {"a request, then a reset while the answer is written", [&] { nonReading(port, large)->reset(); }},
        {"a request, then leaves without reading the answer", [&] { sending(question, true); }},
        {"a request too large, then a reset while it is drained",
         [&] { sending(tooLarge.substr(0, tooLarge.size() / 2), false)->reset(); }},
        {"a request too large, then a reset before the refusal", [&] { sending(tooLarge, true)->reset(); }},
        {"both sides shut down after the request", [&] { sending(question, true)->endReceiving(); }},
        {"the receiving side shut down before the request",
         [&] {
             std::unique_ptr<Client> client = connected(port);
             client->endReceiving();
             client->send(question, Clock::now() + EXCHANGE_LIMIT);
             client->endSending();
             client->endsBefore(Clock::now() + EXCHANGE_LIMIT);
         }},
        {"a reset while it waits in the queue",
         [&] {
             std::vector<std::unique_ptr<Client>> holders;
             for (int i = 0; i < SLOTS; ++i) holders.push_back(connected(port));
             connected(port)->reset();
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
    EXPECT_EQ(0u, occurrences(served.installation.log(), "[Failure]"));
    EXPECT_TRUE(server.stop()) << served.installation.log();
}

}  // namespace
