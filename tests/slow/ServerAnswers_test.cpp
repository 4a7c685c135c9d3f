// The built server and what its answers and requests may take: clients
// asking at once for answers of hundreds of megabytes keep its memory
// bounded and each gets its answer or 5030, a large ordinary answer is
// still answered whole, and a client that keeps sending past maxInput is
// refused and dropped once the drain of its request has had its time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/ClassifierImpl.h"
#include "platform/PlatformTestSupport.h"
#include "server/ConnectionParams.h"
#include "server/LoadTestSupport.h"
#include "server/ProtocolVersion.h"
#include "server/XmlResponseImpl.h"
#include "support/LoopbackClient.h"
#include "support/Sanitizers.h"

namespace {

using namespace loadtest;
using platformtest::Gate;

constexpr uint64_t MB = 1000000;
// The longest a client waits for an answer of hundreds of megabytes; the
// sanitized builds make them several times slower.
constexpr auto LARGE_EXCHANGE_LIMIT = 300s;

// A classifier of the classes, each trained with a text of its own, where
// the installed server finds it ("./classifiers/<name>.dat").
std::unique_ptr<borvane::classifier::ClassifierImpl> installClasses(const programtest::Installation& installation,
                                                                    const std::string& name,
                                                                    const std::vector<std::string>& classes) {
    auto classifier = std::make_unique<borvane::classifier::ClassifierImpl>(nullptr, 5, 0.05);
    for (std::size_t i = 0; i < classes.size(); ++i) {
        classifier->addClass(classes[i]);
        classifier->train(classes[i], text(i));
        classifier->compact();
    }
    std::vector<char> data;
    classifier->getTrainingData(data);
    std::filesystem::create_directories(installation.path("classifiers"));
    programtest::writeFile(installation.path("classifiers/" + name + ".dat"), std::string(data.begin(), data.end()));
    return classifier;
}

// Configures installation as these tests do: 8 clients, the maxInput and
// the log level given.
void configure(const programtest::Installation& installation, const std::string& maxInput,
               const std::string& logLevel = "error") {
    programtest::Settings configuration = settings("8");
    configuration.maxInput = maxInput;
    configuration.logLevel = logLevel;
    installation.configure(configuration);
}

// count classify calls, "c0" on, of programtest::QUESTION on classifier.
std::string classifications(const std::string& classifier, int count) {
    std::string calls;
    for (int i = 0; i < count; ++i) calls += requests::classify("c" + std::to_string(i), classifier, "q");
    return requests::request(requests::plainTexts({{"q", programtest::QUESTION}}) + requests::readCalls(calls));
}

// An answer too large to keep: its status, its size and whether it came
// whole.
struct Received {
    bool whole = false;
    int32_t status = 0;
    uint64_t size = 0;
};

Received receive(uint16_t port, const std::string& request, Clock::time_point deadline) {
    testsupport::LoopbackClient client(port);
    Received received;
    std::string head;
    received.whole = client.connect() && client.send(request, deadline) && client.endSending() &&
                     client.readToEnd(head, 4096, received.size, deadline);
    received.status = statusOf(head);
    return received;
}

// Six clients at once, each asking for 400 classifications against a
// class name of 1 MB (a request of 21 KB, an answer of 420 MB): each gets
// its whole answer or 5030, the server's resident memory never reaches
// 2 GB (the answers alone would take 2.5 GB), and it serves the next
// client as ever; the refusals leave no error entry. Under
// ThreadSanitizer, whose shadow memory is resident too (4.3 GB at the peak
// here), the peak is only reported.
TEST(ServerAnswers, SixClientsAskingFor400MBAnswersAtOnceKeepTheServerUnder2GBAndItServesOn) {
    constexpr int CLIENTS = 6;
    constexpr int CALLS = 400;
    const std::string wide(1 << 20, 'w');
    programtest::Installation installation;
    configure(installation, "3000000");
    installClasses(installation, "wide", {wide, "narrow"});
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");
    const std::string request = classifications("wide", CALLS);
    Running server(installation);
    ASSERT_NE(0, server.port);

    Gate go;
    std::vector<std::future<Received>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::async(std::launch::async, [&] {
            return go.wait() ? receive(server.port, request, Clock::now() + LARGE_EXCHANGE_LIMIT) : Received();
        }));
    }
    go.open();
    int answered = 0;
    for (std::future<Received>& client : clients) {
        const Received received = client.get();
        EXPECT_TRUE(received.whole);
        if (received.status == 2000) {
            ++answered;
            EXPECT_GT(received.size, uint64_t(CALLS) * wide.size());
        } else {
            EXPECT_EQ(5030, received.status);
        }
    }
    const uint64_t peak = memoryFigure(server.pid, "VmHWM:");
    std::cout << answered << " of " << CLIENTS << " answered whole; resident memory at its peak " << peak / MB
              << " MB\n";
    if (!QUARVEL_THREAD_CHECKED) {
        EXPECT_LT(peak, 2000 * MB);
    }

    EXPECT_EQ(programtest::classifyAnswer(installation, *probed, programtest::QUESTION),
              ask(server.port, programtest::classifyRequest("weather", programtest::QUESTION)));
    // A refusal is no failure of the server: no error entry, no dump.
    EXPECT_EQ(0u, occurrences(installation.log(), "[Error]")) << installation.log();
    EXPECT_EQ(0u, dumpsIn(installation.path("logs")));
    EXPECT_TRUE(server.stop());
}

// 30,000 classifications on a classifier of 20 classes, an answer of about
// 43 MB, are answered whole with 2000, byte for byte as the library
// classifies in process.
TEST(ServerAnswers, AFortyMegabyteAnswerIsAnsweredWhole) {
    constexpr int CALLS = 30000;
    programtest::Installation installation;
    configure(installation, "3000000");
    std::vector<std::string> classes;
    for (int i = 0; i < 20; ++i) classes.push_back("category-of-the-news-number-" + std::to_string(10 + i));
    const std::unique_ptr<borvane::classifier::ClassifierImpl> classifier =
        installClasses(installation, "twenty", classes);
    const borvane::classifier::Classification classification = classifier->classify(programtest::QUESTION);
    const std::unique_ptr<borvane::quarvel::Response> expected(
        borvane::quarvel::XmlResponseFactoryImpl(
            programtest::protocolSchema(installation, "ResponseSchema.xsd").targetNamespace)
            .create(borvane::quarvel::ProtocolVersion::fromNumber(1.01)));
    for (int i = 0; i < CALLS; ++i) expected->classify("c" + std::to_string(i), classification);
    const std::string expectedAnswer = expected->toString();
    ASSERT_GT(expectedAnswer.size(), 40 * MB);

    Running server(installation);
    ASSERT_NE(0, server.port);
    const std::string answer = ask(server.port, classifications("twenty", CALLS), LARGE_EXCHANGE_LIMIT);
    EXPECT_EQ(2000, statusOf(answer));
    EXPECT_EQ(expectedAnswer.size(), answer.size());
    EXPECT_TRUE(expectedAnswer == answer);
    EXPECT_TRUE(server.stop());
}

// A client that sends its request past maxInput at once and then 16 KB
// every 3 s, far above the least rate the server asks for, is refused with
// 4013 and dropped 30 s after its request passed maxInput (within 45 s),
// with a line at level Log and no error; the server serves on. Takes about
// 30 s.
TEST(ServerAnswers, AClientThatKeepsSendingPastMaxInputIsRefusedAndDroppedWithin45Seconds) {
    const auto drain = std::chrono::milliseconds(borvane::quarvel::DRAIN_LIMIT);
    programtest::Installation installation;
    configure(installation, "100000", "log");
    const std::unique_ptr<borvane::classifier::Classifier> probed =
        programtest::installClassifier(installation, "weather");
    Running server(installation);
    ASSERT_NE(0, server.port);

    testsupport::LoopbackClient client(server.port);
    ASSERT_TRUE(client.connect());
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(client.send(std::string(120000, 'x'), start + EXCHANGE_LIMIT));
    const std::string piece(16384, 'y');
    bool dropped = false;
    while (!dropped && Clock::now() < start + 60s) {
        // The server's answer, its end of the stream, or a failed send.
        dropped = client.readable(Clock::now() + 3s) || !client.send(piece, Clock::now() + 3s);
    }
    const auto took = Clock::now() - start;
    ASSERT_TRUE(dropped);
    EXPECT_GE(took, drain);
    EXPECT_LT(took, 45s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::string answer;
    client.readToEnd(answer, Clock::now() + EXCHANGE_LIMIT);
    EXPECT_EQ(4013, statusOf(answer)) << answer;

    EXPECT_TRUE(server.run.waitForLog(
        "Client with id 1 was still sending 30000 ms after its request exceeded the maximum input size. It is "
        "refused and the connection is closed."));
    EXPECT_EQ(programtest::classifyAnswer(installation, *probed, programtest::QUESTION),
              ask(server.port, programtest::classifyRequest("weather", programtest::QUESTION)));
    const std::string log = installation.log();
    EXPECT_EQ(1u, occurrences(log, "Client with id 1 exceeded maximum input size 100000.")) << log;
    EXPECT_EQ(0u, occurrences(log, "[Error]")) << log;
    EXPECT_EQ(0u, dumpsIn(installation.path("logs")));
    EXPECT_TRUE(server.stop());
}

}  // namespace
