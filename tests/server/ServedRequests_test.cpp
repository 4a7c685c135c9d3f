// Requests over TCP to the server's connections, request processors and
// registry, assembled as the start-up assembles them, on a classifier folder
// of the test's own.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "foundation/io/filesystem/FileSystemImpl.h"
#include "platform/SocketTestSupport.h"
#include "platform/net/server/ThreadServer.h"
#include "platform/net/socket/SocketInitializerImpl.h"
#include "platform/platform/memory/MemoryStatusImpl.h"
#include "platform/platform/thread/LoggingThreadFactoryImpl.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/seh/SehExceptionMapperImpl.h"
#include "server/ClassifyConnection.h"
#include "server/ProtocolTestSupport.h"
#include "server/RegistryTestSupport.h"
#include "server/RequestServices.h"
#include "server/ServerLog.h"
#include "server/StatusCode.h"
#include "server/TerminateHandlerImpl.h"
#include "support/TempFolder.h"

namespace {

using protocoltest::Answer;
using protocoltest::AnswerReader;
using protocoltest::LinesLog;
namespace sharedload = protocoltest::sharedload;
namespace statusCode = borvane::quarvel::statusCode;

constexpr uint64_t UNLIMITED = std::numeric_limits<uint64_t>::max();

using Server = net::server::ThreadServer<borvane::quarvel::ClassifyConnection,
                                         const borvane::quarvel::ConnectionParams*>;

// The server's request path on 127.0.0.1 at a port of the system's choice:
// the start-up's request services over the real file services and a
// classifier folder below a fresh folder (root), the accept server with
// logging threads.
class Served {
public:
    explicit Served(uint64_t maxInput = UNLIMITED, int32_t maxClients = 4, const std::string& base = "")
        : _root(base),
          _services(settings(maxInput), &log, &_memory, &_loadFile, &_saveFile, &_existsFile, &_sizeFile,
                    &_removeFile, &_terminateHandler),
          _server(&_threads, 0, maxClients, 64, _services.connectionParams(), &_serverLog,
                  net::socket::ListenOn::LOOPBACK),
          port(_server.localPort()) {
        _server.start();
    }
    ~Served() {
        _server.stop();
        _server.join();
    }

    std::string ask(const std::string& request) const { return sockettest::ask(port, request); }

    const std::string& root() const { return _root.path(); }

private:
    borvane::quarvel::RequestServices::Settings settings(uint64_t maxInput) {
        std::filesystem::create_directory(_root / "classifiers");
        return {maxInput,
                _root / "classifiers/",
                false,
                protocoltest::schemaPath("RequestSchema.xsd"),
                protocoltest::schemaPath("ResponseSchema.xsd"),
                _root / "requests/"};
    }

    platformtest::LockFolder _locks;
    testsupport::TempFolder _root;
    windows::com::ComInitializer _com;
    net::socket::SocketInitializerImpl _sockets;

public:
    LinesLog log;

private:
    platform::memory::MemoryStatusImpl _memory;
    io::filesystem::LoadFileImpl _loadFile;
    io::filesystem::SaveFileImpl _saveFile;
    io::filesystem::ExistsFileImpl _existsFile;
    io::filesystem::SizeFileImpl _sizeFile;
    io::filesystem::RemoveFileImpl _removeFile;
    borvane::quarvel::TerminateHandlerImpl _terminateHandler{&log};
    borvane::quarvel::RequestServices _services;
    windows::seh::SehExceptionMapperImpl _mapper;
    borvane::quarvel::QuarvelThreadLog _threadLog{&log};
    platform::thread::LoggingThreadFactoryImpl _threads{nullptr, &_threadLog, &_mapper};
    borvane::quarvel::ServerLog _serverLog{&log};
    Server _server;

public:
    const uint16_t port;
};

TEST(ServedRequests, AClassifierCreatedTrainedAndAskedOverTcpAnswersAsTheLibraryDoes) {
    Served served;
    AnswerReader reader;
    ASSERT_EQ(statusCode::OK, reader.read(served.ask(protocoltest::buildRequest("lang"))).code);
    EXPECT_EQ(protocoltest::questionsAnswer(reader.schema().targetNamespace, *protocoltest::buildInProcess()),
              served.ask(protocoltest::askQuestions("lang")));
    EXPECT_TRUE(served.log.lines(LinesLog::ERROR).empty());
}

TEST(ServedRequests, EmptyAndRandomRequestsAreBadAndOversizeOnesRefused) {
    Served served(1000);
    AnswerReader reader;
    std::mt19937 random(7);
    std::string noise(1000, 0);
    for (char& byte : noise) byte = static_cast<char>(random() & 0xFF);

    EXPECT_EQ(statusCode::BAD_REQUEST, reader.read(served.ask("")).code);
    // Exactly maxInput bytes are read and processed.
    EXPECT_EQ(statusCode::BAD_REQUEST, reader.read(served.ask(noise)).code);
    const Answer refused = reader.read(served.ask(noise + "x"));
    EXPECT_EQ(statusCode::REQUEST_TOO_LARGE, refused.code);
    EXPECT_EQ("Client with id 3 exceeded maximum input size 1000.", refused.message);
}

TEST(ServedRequests, HostileClassifierNamesOverTcpTouchNoFile) {
    Served served;
    AnswerReader reader;
    ASSERT_EQ(statusCode::OK, reader.read(served.ask(protocoltest::buildRequest("victim"))).code);
    // Files that a name reaching outside the classifier folder would find.
    std::filesystem::copy_file(served.root() + "/classifiers/victim.dat", served.root() + "/victim.dat");
    std::filesystem::create_directory(served.root() + "/classifiers/a");
    std::filesystem::copy_file(served.root() + "/victim.dat", served.root() + "/classifiers/a/b.dat");
    const std::map<std::string, std::string> before = protocoltest::filesBelow(served.root());

    for (const std::string& name : protocoltest::HOSTILE_NAMES) {
        SCOPED_TRACE(name.substr(0, 20));
        for (const std::string& request : protocoltest::hostileRequests(name)) {
            EXPECT_EQ(statusCode::BAD_REQUEST, reader.read(served.ask(request)).code);
        }
    }
    EXPECT_EQ(before, protocoltest::filesBelow(served.root()));
}

TEST(ServedRequests, SixteenClientsTrainingAndClassifyingOneClassifierAreAllAnswered) {
#if defined(__SANITIZE_THREAD__)
    constexpr int REQUESTS = 10;
#else
    constexpr int REQUESTS = 100;
#endif
    constexpr int CLIENTS = 16;
    // Thousands of commits: a memory file system where there is one.
    Served served(UNLIMITED, CLIENTS, registrytest::Registry::fastBase());
    AnswerReader reader;
    ASSERT_EQ(statusCode::OK, reader.read(served.ask(sharedload::creation())).code);
    const sharedload::Result result = sharedload::run(CLIENTS, REQUESTS, [&] {
        return [&](const std::string& request) { return served.ask(request); };
    });
    EXPECT_EQ(CLIENTS * REQUESTS, result.answered);
    EXPECT_EQ(sharedload::information(reader.schema().targetNamespace, result.trained),
              served.ask(sharedload::informationRequest()));
}

}  // namespace
