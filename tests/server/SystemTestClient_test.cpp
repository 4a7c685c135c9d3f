/*
 * Tests TestClient, which runs on a thread from the given factory, connects to a host and port,
 * sends its request, shuts down its sending side and keeps the whole answer until the server
 * closes. The first test plays the server for four cases: it accepts, reads to the end, answers
 * and shuts down its own sending side, then joins the client and compares the response. The second
 * test points the client at a closed port and expects it to end with exactly one captured
 * assertion report and an empty response.
 */
#include "server/selftest/TestClient.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/util/StringHelper.h"
#include "platform/SocketTestSupport.h"
#include "platform/platform/thread/ThreadFactoryImpl.h"
#include "support/CapturedAssertions.h"

namespace {

using borvane::quarvel::TestClient;
using platformtest::MUST_HAPPEN;

// MUST_HAPPEN's tick count, handed to join as a plain number.
const uint64_t LIMIT = static_cast<uint64_t>(MUST_HAPPEN.count());

// The test plays the server: it reads the whole request, which ends when the
// client shuts down its sending side, then answers and closes its side.
TEST(SystemTestClient, SendsTheWholeRequestAndReadsTheWholeAnswer) {
    // The cases reach the edges: an empty request must still arrive as an end of stream, a
    // 100000-byte answer needs many reads, and an empty answer must leave the response empty.
    const struct {
        const char* what;
        std::string request;
        std::string answer;
    } cases[] = {
        {"empty request", "", "<answer/>"},
        {"random bytes", util::randomString(1000), "<answer/>"},
        {"answer of many reads", "<request/>", util::randomString(100000)},
        {"no answer", "<request/>", ""},
    };
    platform::thread::ThreadFactoryImpl factory(nullptr);
    for (const auto& c : cases) {
        // A fresh listener for each case, so each client connects to a port of its own.
        sockettest::Listener listener;
        TestClient client(&factory, "localhost", listener.port, c.request);
        client.start();
        {
            // readToEnd returns only once the client has shut down its sending side, so this line
            // also checks that the client does so.
            std::unique_ptr<net::socket::SocketStream> server(listener.socket->accept());
            EXPECT_EQ(c.request, sockettest::readToEnd(*server)) << c.what;
            server->write(c.answer.data(), c.answer.size());
            server->shutdown(net::socket::SocketStream::SEND);
        }
        // ASSERT, so the case's response is never read while the client's thread may still run.
        ASSERT_TRUE(client.join(LIMIT)) << c.what;
        EXPECT_EQ(c.answer, client.response()) << c.what;
    }
}

TEST(SystemTestClient, AClientThatCannotConnectReportsItAndEnds) {
    testsupport::CapturedAssertions assertions;
    platform::thread::ThreadFactoryImpl factory(nullptr);
    TestClient client(&factory, "127.0.0.1", sockettest::closedPort(), "<request/>");
    client.start();
    ASSERT_TRUE(client.join(LIMIT));
    // The failed connect is reported once, and the thread still ends.
    ASSERT_EQ(1u, assertions.reports().size());
    const std::string& report = assertions.reports()[0];
    EXPECT_TRUE(assertions.anyMentions("!_assertOnIOException")) << report;
    EXPECT_NE(std::string::npos, report.find("Description: ")) << report;
    EXPECT_NE(std::string::npos, report.find("Error code: 10061.")) << report;
    EXPECT_EQ("", client.response());
}

}  // namespace
