// The built server under load: many clients at once with mixed requests, and
// clients that are slow, idle, reset or too large.

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LoadTestSupport.h"
#include "support/StartLine.h"

namespace {

using namespace loadtest;

const std::array<std::string, 3> CLASSIFIERS{"alpha", "beta", "gamma"};
const std::vector<std::string> CLASSES{"sport", "money", "garden"};

// The classifiers every run starts from.
void setUp(uint16_t port) {
    for (std::size_t c = 0; c < CLASSIFIERS.size(); ++c) {
        ASSERT_EQ(2000, statusOf(ask(port, createRequest(CLASSIFIERS[c], CLASSES, 100 * c))));
    }
}

// A client's write request that was answered with success, in its order.
struct Write {
    std::string request;
};

// 16 clients send mixed requests at once (train, untrain of a text the client
// trained before, classify, classifyKeywords, getInformation) to three
// classifiers. Every request is answered with success, and the classifier
// files equal those of a serial replay of the same write requests on a fresh
// server: train and untrain add and take away counts, so any order of them
// gives the same classifier.
TEST(ServerLoad, MixedRequestsOfManyClientsEqualASerialReplay) {
    constexpr int CLIENTS = 16;
    const int requests = QUARVEL_SANITIZED ? 40 : 200;

    programtest::Installation installation;
    installation.configure(settings());
    Running server(installation);
    ASSERT_NE(0, server.port);
    setUp(server.port);

    std::vector<std::vector<Write>> writes(CLIENTS);
    std::vector<std::vector<std::string>> problems(CLIENTS);
    testsupport::StartLine start(CLIENTS);
    std::vector<std::thread> clients;
    for (int k = 0; k < CLIENTS; ++k) {
        clients.emplace_back([&, k] {
            protocoltest::AnswerReader reader;
            struct Trained {
                std::string classifier, className, body;
            };
            std::vector<Trained> trained;
            std::size_t untrained = 0;
            start.arriveAndWait();
            for (int i = 0; i < requests; ++i) {
                const std::string& classifier = CLASSIFIERS[static_cast<std::size_t>(k + i) % CLASSIFIERS.size()];
                const std::string body = text(1000 + static_cast<uint64_t>(k) * 1000 + static_cast<uint64_t>(i));
                std::string request;
                bool write = true;
                switch (i % 6) {
                    case 0:
                    case 3:
                        trained.push_back({classifier, CLASSES[static_cast<std::size_t>(i / 6) % CLASSES.size()], body});
                        request = trainRequest(classifier, trained.back().className, body);
                        break;
                    case 5: {
                        const Trained& back = trained[untrained++];
                        request = trainRequest(back.classifier, back.className, back.body, "untrain");
                        break;
                    }
                    default:
                        write = false;
                        request = readRequest(classifier, i % 6 == 1 ? "classify"
                                                          : i % 6 == 2 ? "classifyKeywords"
                                                                       : "getInformation",
                                              body);
                }
                const std::string answer = ask(server.port, request);
                if (answer.empty()) {
                    problems[static_cast<std::size_t>(k)].push_back("no answer to " + request);
                    continue;
                }
                const protocoltest::Answer read = reader.read(answer);
                if (read.code != 2000) problems[static_cast<std::size_t>(k)].push_back(answer);
                if (write && read.code == 2000) writes[static_cast<std::size_t>(k)].push_back({request});
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (const auto& list : problems) EXPECT_TRUE(list.empty()) << list.size() << " failed, first:\n" << list.front();
    ASSERT_TRUE(server.stop()) << installation.log();

    programtest::Installation replay;
    replay.configure(settings());
    Running serial(replay);
    ASSERT_NE(0, serial.port);
    setUp(serial.port);
    for (const auto& list : writes) {
        for (const Write& write : list) ASSERT_EQ(2000, statusOf(ask(serial.port, write.request)));
    }
    ASSERT_TRUE(serial.stop());
    for (const std::string& classifier : CLASSIFIERS) {
        const std::string file = "classifiers/" + classifier + ".dat";
        const std::string served = programtest::readFile(installation.path(file));
        EXPECT_FALSE(served.empty()) << classifier;
        EXPECT_TRUE(served == programtest::readFile(replay.path(file))) << classifier;
    }
}

// Idle, slow, resetting and oversized clients at once. Whoever gets a slot is
// served while 200 clients hold theirs without sending; a client that sends
// a byte every 100 ms is answered once it ends; a reset and a request over
// maxInput harm nobody. Afterwards the server holds the descriptors it held
// when idle and still answers.
TEST(ServerLoad, IdleSlowResettingAndOversizedClientsLeaveTheServerAsItWas) {
    constexpr int IDLE = 200;
    programtest::Installation installation;
    programtest::Settings configuration = settings("210");
    configuration.maxInput = "20000";
    installation.configure(configuration);
    Running server(installation);
    ASSERT_NE(0, server.port);
    const pid_t pid = server.pid;
    const int idle = idleDescriptors(pid);
    setUp(server.port);
    const std::string classify = readRequest("alpha", "classify", text(7));
    const std::string expected = ask(server.port, classify);
    ASSERT_EQ(2000, statusOf(expected));
    ASSERT_TRUE(descriptorsReturnTo(pid, idle));

    std::vector<std::unique_ptr<testsupport::LoopbackClient>> silent;
    for (int i = 0; i < IDLE; ++i) {
        silent.push_back(std::make_unique<testsupport::LoopbackClient>(server.port));
        ASSERT_TRUE(silent.back()->connect());
    }
    // Each accepted connection holds one descriptor in the server.
    ASSERT_TRUE(descriptorsReturnTo(pid, idle + IDLE));

    // A byte every 100 ms for the first bytes, then the rest at once.
    std::string slowAnswer;
    std::atomic<bool> slowDone{false};
    std::thread slow([&] {
        testsupport::LoopbackClient client(server.port);
        const auto deadline = Clock::now() + EXCHANGE_LIMIT;
        bool ok = client.connect();
        for (std::size_t i = 0; ok && i < 15; ++i) {
            ok = client.send(classify.substr(i, 1), deadline);
            std::this_thread::sleep_for(100ms);
        }
        ok = ok && client.send(classify.substr(15), deadline) && client.endSending() &&
             client.readToEnd(slowAnswer, deadline);
        slowDone = ok;
    });

    // Half a request, then a reset.
    {
        testsupport::LoopbackClient resetting(server.port);
        ASSERT_TRUE(resetting.connect());
        ASSERT_TRUE(resetting.send(classify.substr(0, classify.size() / 2), Clock::now() + EXCHANGE_LIMIT));
        resetting.reset();
    }
    // Over maxInput: refused once read, with 4013.
    EXPECT_EQ(4013, statusOf(ask(server.port, std::string(100000, 'x'))));
    // The others are served meanwhile.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(expected, ask(server.port, classify));

    slow.join();
    EXPECT_TRUE(slowDone);
    EXPECT_EQ(expected, slowAnswer);
    for (auto& client : silent) client->close();
    EXPECT_TRUE(descriptorsReturnTo(pid, idle)) << descriptors(pid) << " descriptors, " << idle << " when idle";
    EXPECT_EQ(expected, ask(server.port, classify));
    EXPECT_TRUE(server.stop()) << installation.log();
}

// With every slot held by a client that sends nothing, the next client waits
// in the queue and is served as soon as one of them leaves.
TEST(ServerLoad, AQueuedClientIsServedOnceASlotFrees) {
    programtest::Installation installation;
    installation.configure(settings("2"));
    Running server(installation);
    ASSERT_NE(0, server.port);
    const int idle = idleDescriptors(server.pid);
    setUp(server.port);
    const std::string classify = readRequest("beta", "classify", text(9));
    const std::string expected = ask(server.port, classify);
    ASSERT_EQ(2000, statusOf(expected));
    ASSERT_TRUE(descriptorsReturnTo(server.pid, idle));

    testsupport::LoopbackClient first(server.port), second(server.port);
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(second.connect());
    ASSERT_TRUE(descriptorsReturnTo(server.pid, idle + 2));
    std::string answer;
    std::thread waiting([&] { answer = ask(server.port, classify); });
    // Not served while both slots are held.
    EXPECT_FALSE(descriptorsReturnTo(server.pid, idle + 3, platformtest::MUST_NOT_HAPPEN));
    first.close();
    waiting.join();
    EXPECT_EQ(expected, answer);
    second.close();
    EXPECT_TRUE(descriptorsReturnTo(server.pid, idle));
    EXPECT_TRUE(server.stop());
}

}  // namespace
