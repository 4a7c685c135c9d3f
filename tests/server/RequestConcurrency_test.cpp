// Processors of many connections on one registry: every request answered,
// and every train of every thread in the classifier at the end.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/ClassifierImpl.h"
#include "platform/windows/com/ComInitializer.h"
#include "server/ProtocolTestSupport.h"
#include "server/StatusCode.h"
#include "server/XmlResponseImpl.h"
#include "support/StartLine.h"

namespace {

using protocoltest::request;
namespace statusCode = borvane::quarvel::statusCode;

#if defined(__SANITIZE_THREAD__)
constexpr int REQUESTS_PER_THREAD = 12;
#else
constexpr int REQUESTS_PER_THREAD = 60;
#endif
constexpr int THREADS = 8;

const std::string TEXT = "<texts><text id=\"t\">red green blue red</text></texts>";

TEST(RequestConcurrencyTest, trainsAndClassificationsOfManyConnectionsAllLand) {
    protocoltest::Server server;
    protocoltest::AnswerReader reader;
    ASSERT_EQ(statusCode::OK,
              reader.read(server.ask(request(TEXT + "<writeCalls classifierName=\"shared\"><create id=\"1\"/>"
                                                    "<addClass id=\"2\" className=\"a\"/>"
                                                    "<addClass id=\"3\" className=\"b\"/></writeCalls>")))
                  .code);
    const std::string train =
        request(TEXT + "<writeCalls classifierName=\"shared\"><train id=\"1\" className=\"a\" textId=\"t\"/></writeCalls>");
    const std::string classify =
        request(TEXT + "<readCalls><classify id=\"1\" classifierName=\"shared\" textId=\"t\"/>"
                       "<classifyKeywords id=\"2\" classifierName=\"shared\" textId=\"t\"/></readCalls>");

    testsupport::StartLine start(THREADS);
    std::atomic<int> answered{0};
    std::atomic<int> trained{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const windows::com::ComInitializer com;
            const std::unique_ptr<borvane::quarvel::XmlClassifier> processor = server.makeProcessor();
            if (!start.arriveAndWait()) return;
            for (int i = 0; i < REQUESTS_PER_THREAD; ++i) {
                const bool training = (i + t) % 2 == 0;
                const std::string answer = processor->classify(training ? train : classify);
                if (answer.find("statusCode=\"2000\"") != std::string::npos) ++answered;
                if (training) ++trained;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(THREADS * REQUESTS_PER_THREAD, answered.load());

    borvane::classifier::ClassifierImpl library(nullptr, 5, 0.05);
    library.addClass("a");
    library.addClass("b");
    for (int i = 0; i < trained.load(); ++i) library.train("a", "red green blue red");
    library.compact();
    const std::unique_ptr<borvane::quarvel::Response> expected(
        borvane::quarvel::XmlResponseFactoryImpl(reader.schema().targetNamespace)
            .create(borvane::quarvel::ProtocolVersion::fromNumber(1.01)));
    expected->getInformation("i", library.getInformation());
    EXPECT_EQ(expected->toString(),
              server.ask(request("<readCalls><getInformation id=\"i\" classifierName=\"shared\"/></readCalls>")));
}

}  // namespace
