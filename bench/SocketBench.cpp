// The request path of the server's network layer, each beside a baseline
// measured in the same run:
//   one request through the accept server (accept, a connection thread of its
//   own, read to the end, answer, reclaim)   vs a bare loop of accept, recv,
//                                               send and close, on the loop's
//                                               thread (/0) or on a new thread
//                                               per client (/1)
//   reading a line with readUntil            vs one recv of the same line
//   one request through the server's client connection (ClassifyConnection
//   with a processor that answers at once, its log dropping the four lines
//   of a request (/0) or appending them to a file (/1))
//                                            vs the accept server's request
//                                               above
// Clients connect over 127.0.0.1 through the client socket in both cases.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/exceptions/TerminateHandler.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/util/MethodCaller.h"
#include "platform/net/server/Connection.h"
#include "platform/net/server/ThreadServer.h"
#include "platform/net/socket/ClientSocketImpl.h"
#include "platform/net/socket/ServerSocketImpl.h"
#include "platform/net/socket/SocketStream.h"
#include "platform/platform/memory/MemoryStatusImpl.h"
#include "platform/platform/thread/ThreadFactoryImpl.h"
#include "platform/windows/debug/MiniDumpImpl.h"
#include "platform/windows/debug/WriteDumpImpl.h"
#include "server/ClassifyConnection.h"
#include "server/ConnectionParams.h"
#include "server/ErrorResponse.h"
#include "server/LogImpl.h"
#include "server/StringClassifier.h"
#include "server/LogLevel.h"

namespace {

using net::socket::SocketStream;

constexpr std::size_t PIECE = 16384;

// Reads the request in the server's piece size until the client ends it and
// answers with as many bytes as it got.
class AnswerConnection : public net::server::Connection {
public:
    AnswerConnection(platform::thread::ThreadFactory* factory, uint32_t id, int) : Connection(id, factory) {}
    void stop() override {}
    void run() override {
        util::MethodCaller0<Connection, void (Connection::*)()> quitter(this, &Connection::quit);
        uint64_t received = 0;
        char buffer[PIECE];
        for (int32_t n; (n = socketStream()->read(buffer, sizeof buffer)) > 0;) received += static_cast<uint64_t>(n);
        const std::string answer = std::to_string(received);
        socketStream()->write(answer.data(), answer.size());
        socketStream()->shutdown(SocketStream::SEND);
    }
};

// One request from a client socket; returns the answer's first byte.
char ask(net::socket::ClientSocketFactory& factory, uint16_t port, const std::string& request) {
    std::unique_ptr<net::socket::ClientSocket> client(factory.create());
    SocketStream* stream = client->connect("127.0.0.1", port);
    stream->write(request.data(), request.size());
    stream->shutdown(SocketStream::SEND);
    char answer[32] = {0};
    while (stream->read(answer, sizeof answer) > 0) {
    }
    return answer[0];
}

// Requests of state.range(0) bytes, one at a time, through an accept server
// of ConnectionT made with params.
template <class ConnectionT, class ParamsT>
void timeRequests(benchmark::State& state, ParamsT params) {
    platform::thread::ThreadFactoryImpl threads(nullptr);
    net::server::ThreadServer<ConnectionT, ParamsT> server(&threads, 0, 8, 128, params, nullptr,
                                                           net::socket::ListenOn::LOOPBACK);
    server.start();
    const uint16_t port = server.localPort();
    net::socket::ClientSocketFactoryImpl clients;
    const std::string request(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(ask(clients, port, request));
    server.stop();
    server.join();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_AcceptServerRequest(benchmark::State& state) { timeRequests<AnswerConnection, int>(state, 0); }
BENCHMARK(BM_AcceptServerRequest)->Arg(0)->Arg(PIECE)->Arg(1 << 20)->UseRealTime();

void BM_BareLoopRequest(benchmark::State& state) {
    net::socket::ServerSocketFactoryImpl factory(net::socket::ListenOn::LOOPBACK);
    std::unique_ptr<net::socket::ServerSocket> listener(factory.create(0, 128));
    const uint16_t port = listener->localPort();
    // Only the port is borrowed: the bare loop listens on a socket of its own.
    listener.reset();
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, 128)) {
        state.SkipWithError("bind or listen failed");
        ::close(socket);
        return;
    }
    const auto answer = [](int client) {
        char buffer[PIECE];
        uint64_t received = 0;
        for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) received += static_cast<uint64_t>(n);
        const std::string text = std::to_string(received);
        ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
        ::close(client);
    };
    // With a thread per client, the cost of making and joining a thread
    // alone (the accept server's design) shows beside the bare socket calls.
    const bool threadPerClient = state.range(1) != 0;
    std::atomic<bool> done{false};
    std::thread loop([&] {
        for (;;) {
            const int client = ::accept(socket, nullptr, nullptr);
            if (client < 0) return;
            if (threadPerClient) {
                std::thread(answer, client).join();
            } else {
                answer(client);
            }
            if (done.load()) return;
        }
    });
    net::socket::ClientSocketFactoryImpl clients;
    const std::string request(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(ask(clients, port, request));
    done.store(true);
    ::shutdown(socket, SHUT_RDWR);
    loop.join();
    ::close(socket);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareLoopRequest)->ArgsProduct({{0, PIECE, 1 << 20}, {0, 1}})->UseRealTime();

// The request processor of the connection benchmark: answers with the
// request's size.
class SizeProcessor : public borvane::quarvel::StringClassifier {
public:
    std::string classify(const std::string& request) override { return std::to_string(request.size()); }
};

class SizeProcessors : public borvane::quarvel::StringClassifierFactory {
public:
    borvane::quarvel::StringClassifier* create() override { return new SizeProcessor; }
};

class NoErrorResponse : public borvane::quarvel::ErrorResponse {
public:
    std::string write(int32_t, const std::string&) override { return std::string(); }
};

class NoErrorResponses : public borvane::quarvel::ErrorResponseFactory {
public:
    borvane::quarvel::ErrorResponse* create() override { return new NoErrorResponse; }
};

class AbortOnTerminate : public exceptions::TerminateHandler {
public:
    void onTerminate() override { std::abort(); }
};

void BM_ClassifyConnectionRequest(benchmark::State& state) {
    char folder[] = "/tmp/quarvel-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string logsFolder = std::string(folder) + "/";
    {
        windows::debug::MiniDumpImpl miniDump;
        windows::debug::WriteDumpImpl writeDump(&miniDump);
        io::filesystem::SaveFileImpl saveFile;
        platform::memory::MemoryStatusImpl memoryStatus;
        borvane::quarvel::LogImpl log(logsFolder + "log.txt", logsFolder, &saveFile, &writeDump, &memoryStatus);
        log.toConsole = false;
        log.toFile = true;
        log.logLevel = state.range(1) ? borvane::quarvel::logLevel::LOG : borvane::quarvel::logLevel::ERROR;
        SizeProcessors processors;
        NoErrorResponses errors;
        AbortOnTerminate terminateHandler;
        const borvane::quarvel::ConnectionParams params{UINT64_MAX, &log, &processors, &errors, &terminateHandler};
        timeRequests<borvane::quarvel::ClassifyConnection, const borvane::quarvel::ConnectionParams*>(state, &params);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ClassifyConnectionRequest)->ArgsProduct({{0, PIECE, 1 << 20}, {0, 1}})->UseRealTime();

// Both ends of one connection over the loopback address.
struct Pair {
    net::socket::ServerSocketFactoryImpl servers{net::socket::ListenOn::LOOPBACK};
    net::socket::ClientSocketFactoryImpl clients;
    std::unique_ptr<net::socket::ServerSocket> listener{servers.create(0, 4)};
    std::unique_ptr<net::socket::ClientSocket> client{clients.create()};
    SocketStream* clientEnd = client->connect("127.0.0.1", listener->localPort());
    std::unique_ptr<SocketStream> serverEnd{listener->accept()};
};

const std::string LINE = std::string(62, 'a') + "\r\n";

void BM_ReadUntilLine(benchmark::State& state) {
    Pair pair;
    char buffer[256];
    for (auto _ : state) {
        pair.clientEnd->write(LINE.data(), LINE.size());
        benchmark::DoNotOptimize(pair.serverEnd->readUntil(buffer, sizeof buffer, "\r\n"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(LINE.size()));
}
BENCHMARK(BM_ReadUntilLine);

void BM_ReadLineInOneRecv(benchmark::State& state) {
    Pair pair;
    char buffer[256];
    for (auto _ : state) {
        pair.clientEnd->write(LINE.data(), LINE.size());
        pair.serverEnd->readFully(buffer, LINE.size());
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(LINE.size()));
}
BENCHMARK(BM_ReadLineInOneRecv);

}  // namespace

BENCHMARK_MAIN();
