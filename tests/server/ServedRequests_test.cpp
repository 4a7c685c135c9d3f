// Requests over TCP to the server's connections, request processors and
// registry, assembled by the start-up's request services, on a classifier
// folder of the test's own.

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "server/ProtocolTestSupport.h"
#include "server/RegistryTestSupport.h"
#include "server/StatusCode.h"
#include "support/TempFolder.h"

namespace {

using protocoltest::Answer;
using protocoltest::AnswerReader;
using protocoltest::LinesLog;
using protocoltest::Served;
using protocoltest::UNLIMITED;
namespace sharedload = protocoltest::sharedload;
namespace statusCode = borvane::quarvel::statusCode;

// Creates and trains "lang" over TCP, then asks it questions. The answer must equal, byte for
// byte, what questionsAnswer builds from an in-process classifier, and the server must log no
// error line.
TEST(ServedRequests, AClassifierCreatedTrainedAndAskedOverTcpAnswersAsTheLibraryDoes) {
    Served served;
    AnswerReader reader;
    ASSERT_EQ(statusCode::OK, reader.read(served.ask(protocoltest::buildRequest("lang"))).code);
    const std::string answer = served.ask(protocoltest::askQuestions("lang"));
    EXPECT_EQ(protocoltest::questionsAnswer(reader.schema().targetNamespace, *protocoltest::buildInProcess()), answer);
    EXPECT_EQ(statusCode::OK, reader.read(answer).code);
    EXPECT_TRUE(served.server.log.lines(LinesLog::ERROR).empty());
}

TEST(ServedRequests, EmptyAndRandomRequestsAreBadAndOversizeOnesRefused) {
    // 1000 is the input limit named in the refusal below.
    Served served(1000);
    AnswerReader reader;
    // A fixed seed gives the same 1000 noise bytes on every run.
    std::mt19937 random(7);
    std::string noise(1000, 0);
    for (char& byte : noise) byte = static_cast<char>(random() & 0xFF);

    EXPECT_EQ(statusCode::BAD_REQUEST, reader.read(served.ask("")).code);
    // Exactly maxInput bytes are read and processed.
    EXPECT_EQ(statusCode::BAD_REQUEST, reader.read(served.ask(noise)).code);
    // 1001 bytes is one over the limit, so the request is refused before processing.
    const Answer refused = reader.read(served.ask(noise + "x"));
    EXPECT_EQ(statusCode::REQUEST_TOO_LARGE, refused.code);
    // Id 3 matches the third request this server has been asked.
    EXPECT_EQ("Client with id 3 exceeded maximum input size 1000.", refused.message);
}

TEST(ServedRequests, HostileClassifierNamesOverTcpTouchNoFile) {
    testsupport::TempFolder root;
    Served served(UNLIMITED, 4, root.path());
    AnswerReader reader;
    ASSERT_EQ(statusCode::OK, reader.read(served.ask(protocoltest::buildRequest("victim"))).code);
    // Files that a name reaching outside the classifier folder would find.
    std::filesystem::copy_file(served.server.path("victim"), root / "victim.dat");
    std::filesystem::create_directory(served.server.folder() + "/a");
    std::filesystem::copy_file(served.server.path("victim"), served.server.folder() + "/a/b.dat");
    // A snapshot of every file below root. It must be identical once all hostile requests are
    // done.
    const std::map<std::string, std::string> before = protocoltest::filesBelow(root.path());

    for (const std::string& name : protocoltest::HOSTILE_NAMES) {
        SCOPED_TRACE(name.substr(0, 20));
        for (const std::string& request : protocoltest::hostileRequests(name)) {
            EXPECT_EQ(statusCode::BAD_REQUEST, reader.read(served.ask(request)).code);
        }
    }
    EXPECT_EQ(before, protocoltest::filesBelow(root.path()));
}

TEST(ServedRequests, SixteenClientsTrainingAndClassifyingOneClassifierAreAllAnswered) {
#if defined(__SANITIZE_THREAD__)
    // Fewer requests per client when built with ThreadSanitizer.
    constexpr int REQUESTS = 10;
#else
    constexpr int REQUESTS = 100;
#endif
    constexpr int CLIENTS = 16;
    // Thousands of commits: a memory file system where there is one.
    Served served(UNLIMITED, CLIENTS, registrytest::Registry::fastBase());
    AnswerReader reader;
    ASSERT_EQ(statusCode::OK, reader.read(served.ask(sharedload::creation())).code);
    // Each client gets its own asking function, but all share one server and one classifier.
    const sharedload::Result result = sharedload::run(CLIENTS, REQUESTS, [&] {
        return [&](const std::string& request) { return served.ask(request); };
    });
    // All 16 × 100 requests (16 × 10 under ThreadSanitizer) must get an answer.
    EXPECT_EQ(CLIENTS * REQUESTS, result.answered);
    // The class information afterwards must match what the trained requests that result counts
    // would produce.
    EXPECT_EQ(sharedload::information(reader.schema().targetNamespace, result.trained),
              served.ask(sharedload::informationRequest()));
}

}  // namespace
