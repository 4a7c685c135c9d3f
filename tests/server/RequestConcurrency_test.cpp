// Processors of many connections on one registry: every request answered,
// and every train of every thread in the classifier at the end.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/windows/com/ComInitializer.h"
#include "server/ProtocolTestSupport.h"
#include "server/StatusCode.h"
#include "server/StringClassifier.h"

namespace {

namespace sharedload = protocoltest::sharedload;
namespace statusCode = borvane::quarvel::statusCode;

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

}  // namespace
