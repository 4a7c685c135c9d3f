#include "server/selftest/SystemTestImpl.h"

#include <memory>
#include <string>
#include <vector>

#include "foundation/debug/assertion.h"
#include "foundation/exceptions/Exception.h"
#include "foundation/util/StringHelper.h"
#include "platform/platform/thread/ThreadFactoryImpl.h"
#include "platform/windows/info/OsInfoImpl.h"
#include "server/Log.h"
#include "server/StringClassifier.h"
#include "server/selftest/TestClient.h"
#include "server/selftest/Tester.h"

namespace borvane {
namespace quarvel {

namespace {

const char* const HOST = "localhost";
const char* const SCHEMA_FOLDER = "./xml/schemas/server/";

// The thread factory of a client that makes its own; a base of the client
// listed before TestClient, so it exists when TestClient makes the thread.
struct OwnThreadFactory {
    windows::info::OsInfoImpl osInfo;
    platform::thread::ThreadFactoryImpl threadFactory{&osInfo};
};

// A client thread that runs the request cases, sending each request through
// itself on a connection of its own.
class TestCaseClient : private OwnThreadFactory, public TestClient, public StringClassifier {
public:
    TestCaseClient(uint16_t port, const std::string& schemaFolder)
        : TestClient(&threadFactory, HOST, port, std::string()), _schemaFolder(schemaFolder) {}

    void run() override { Tester(this, _schemaFolder).run(); }

    // Sends request on the calling thread and returns the whole answer.
    std::string classify(const std::string& request) override {
        _request = request;
        TestClient::run();
        return _response;
    }

private:
    std::string _schemaFolder;
};

using Clients = std::vector<std::unique_ptr<TestClient>>;

// Starts every client, then joins them in the same order. When one cannot
// be started, those already running are joined before the error goes on,
// so that no client is deleted while its thread runs.
void startAndJoin(const Clients& clients) {
    std::size_t started = 0;
    try {
        for (; started < clients.size(); ++started) clients[started]->start();
    } catch (...) {
        for (std::size_t i = 0; i < started; ++i) clients[i]->join();
        throw;
    }
    for (const auto& client : clients) client->join();
}

}  // namespace

SystemTestImpl::SystemTestImpl(Log* log, platform::thread::ThreadFactory* threadFactory)
    : _log(log), _threadFactory(threadFactory) {}

uint32_t SystemTestImpl::run(uint16_t port) {
    windows::info::OsInfoImpl osInfo;
    platform::thread::ThreadFactoryImpl ownFactory(&osInfo);
    platform::thread::ThreadFactory* threadFactory = _threadFactory ? _threadFactory : &ownFactory;
    uint32_t count = 0;

    // Runs one group: its title, then its clients made by make; an error
    // fails the group, and the next one runs.
    auto group = [&](const char* title, auto make) {
        _log->test(title);
        try {
            Clients clients;
            make(clients);
            startAndJoin(clients);
            ++count;
        } catch (const exceptions::Exception& e) {
            ASSERT_DESC(false, e.what());
        }
    };

    group("Testing connecting a client and not sending any data...", [&](Clients& clients) {
        clients.emplace_back(new TestClient(threadFactory, HOST, port, std::string()));
    });
    group("Testing connecting a client and sending some random data...", [&](Clients& clients) {
        clients.emplace_back(new TestClient(threadFactory, HOST, port, util::randomString(1000)));
    });
    group("Testing connecting a client and running xml test cases...",
          [&](Clients& clients) { clients.emplace_back(new TestCaseClient(port, SCHEMA_FOLDER)); });
    group("Testing connecting multiple client and running xml testcases...", [&](Clients& clients) {
        for (int i = 0; i < 15; ++i) clients.emplace_back(new TestCaseClient(port, SCHEMA_FOLDER));
    });
    return count;
}

}  // namespace quarvel
}  // namespace borvane
