#include "server/ClassifyConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exceptions/Exception.h"
#include "foundation/exceptions/TerminateHandler.h"
#include "platform/SocketTestSupport.h"
#include "platform/net/server/ThreadServer.h"
#include "platform/net/socket/SocketException.h"
#include "platform/net/socket/SocketInitializerImpl.h"
#include "platform/net/socket/SocketStreamImpl.h"
#include "platform/platform/thread/LoggingThreadFactoryImpl.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/net/winsock/WinsockErrors.h"
#include "platform/windows/seh/SehExceptionMapperImpl.h"
#include "server/ConnectionParams.h"
#include "server/ErrorResponse.h"
#include "server/ProtocolTestSupport.h"
#include "server/ServerLog.h"
#include "server/StringClassifier.h"

namespace {

using borvane::quarvel::ClassifyConnection;
using borvane::quarvel::ConnectionParams;
using platformtest::Gate;
using platformtest::MUST_HAPPEN;
using protocoltest::LinesLog;
using sockettest::ask;

constexpr uint64_t UNLIMITED = std::numeric_limits<uint64_t>::max();

// What the request processor does with a request, on the connection's thread.
using Behaviour = std::function<std::string(const std::string&)>;

class StubProcessor : public borvane::quarvel::StringClassifier {
public:
    explicit StubProcessor(const Behaviour& behaviour) : _behaviour(behaviour) {}
    std::string classify(const std::string& request) override { return _behaviour(request); }

private:
    const Behaviour& _behaviour;
};

class StubProcessors : public borvane::quarvel::StringClassifierFactory {
public:
    borvane::quarvel::StringClassifier* create() override { return new StubProcessor(behaviour); }
    // Answers with the request itself unless a test says otherwise.
    Behaviour behaviour = [](const std::string& request) { return request; };
};

// Error documents as "<status> <message>".
class StubError : public borvane::quarvel::ErrorResponse {
public:
    std::string write(int32_t statusCode, const std::string& message) override {
        return std::to_string(statusCode) + " " + message;
    }
};

class StubErrors : public borvane::quarvel::ErrorResponseFactory {
public:
    borvane::quarvel::ErrorResponse* create() override { return new StubError; }
};

class AbortOnTerminate : public exceptions::TerminateHandler {
public:
    void onTerminate() override { std::abort(); }
};

// Streams that tell what their connections read: the bytes read so far and
// whether a read is under way. A connection that has taken every byte sent
// and begun its next read has passed its check of the stop request and waits
// in the system for the client.
class WatchedStreams : public net::socket::SocketStreamFactory {
public:
    net::socket::SocketStream* create(int socket) override { return new Watched(_plain.create(socket), this); }

    // Whether, within the limit, the connections have read bytes in all and
    // one of them waits in a read.
    bool waitForAReadAfter(std::size_t bytes, std::chrono::milliseconds limit = MUST_HAPPEN) {
        std::unique_lock<std::mutex> held(_mutex);
        return _changed.wait_for(held, limit, [&] { return _bytes == bytes && _reading > 0; });
    }

private:
    class Watched : public net::socket::SocketStream {
    public:
        Watched(net::socket::SocketStream* plain, WatchedStreams* watcher) : _plain(plain), _watcher(watcher) {}
        void shutdown(int32_t end) override { _plain->shutdown(end); }
        void close() override { _plain->close(); }
        void readFully(char* buffer, uint64_t size) override { _plain->readFully(buffer, size); }
        int32_t read(char* buffer, uint64_t size) override {
            _watcher->began();
            int32_t received = 0;
            try {
                received = _plain->read(buffer, size);
            } catch (...) {
                _watcher->ended(0);
                throw;
            }
            _watcher->ended(received);
            return received;
        }
        uint64_t readUntil(char* buffer, uint64_t size, const char* terminator) override {
            return _plain->readUntil(buffer, size, terminator);
        }
        void write(const char* data, uint64_t size) override { _plain->write(data, size); }
        std::string peerAddress() override { return _plain->peerAddress(); }
        std::string localAddress() override { return _plain->localAddress(); }

    private:
        std::unique_ptr<net::socket::SocketStream> _plain;
        WatchedStreams* _watcher;
    };

    void began() {
        std::lock_guard<std::mutex> held(_mutex);
        ++_reading;
        _changed.notify_all();
    }
    void ended(int32_t received) {
        std::lock_guard<std::mutex> held(_mutex);
        --_reading;
        _bytes += static_cast<std::size_t>(received);
        _changed.notify_all();
    }

    windows::net::winsock::WinsockErrors _mapper;
    net::socket::SocketStreamFactoryImpl _plain{&_mapper};
    std::mutex _mutex;
    std::condition_variable _changed;
    std::size_t _bytes = 0;
    int _reading = 0;
};

using Server = net::server::ThreadServer<ClassifyConnection, const ConnectionParams*>;

// A server of ClassifyConnections on 127.0.0.1 at a port of the system's
// choice, built as the server builds it; stopped and joined at the end.
struct Served {
    explicit Served(uint64_t maxInput = UNLIMITED)
        : params{maxInput, &log, &processors, &errors, &terminateHandler},
          server(&threads, 0, 4, 16, &params, &serverLog, net::socket::ListenOn::LOOPBACK, &streams),
          port(server.localPort()) {
        server.start();
    }
    ~Served() {
        server.stop();
        server.join();
    }

    net::socket::SocketInitializerImpl sockets;
    LinesLog log;
    StubProcessors processors;
    StubErrors errors;
    AbortOnTerminate terminateHandler;
    ConnectionParams params;
    windows::seh::SehExceptionMapperImpl mapper;
    borvane::quarvel::QuarvelThreadLog threadLog{&log};
    platform::thread::LoggingThreadFactoryImpl threads{nullptr, &threadLog, &mapper};
    borvane::quarvel::ServerLog serverLog{&log};
    WatchedStreams streams;
    Server server;
    uint16_t port;
};

// A client on a bare socket, for what the socket layer does not offer: a
// reset instead of an orderly end, and waiting for the server with a limit.
class RawClient {
public:
    explicit RawClient(uint16_t port) : _socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _connected = ::connect(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (_socket >= 0) ::close(_socket);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return _connected; }
    bool send(const std::string& bytes) {
        return ::send(_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    void endSending() { ::shutdown(_socket, SHUT_WR); }

    // Closes with a reset: the server's next send fails.
    void reset() {
        linger abort{1, 0};
        ::setsockopt(_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(_socket);
        _socket = -1;
    }

    // Whether the server has answered or ended the stream within limit.
    bool readable(std::chrono::milliseconds limit) {
        pollfd wanted{_socket, POLLIN, 0};
        return ::poll(&wanted, 1, static_cast<int>(limit.count())) == 1;
    }

    // What arrives until the server ends the stream; a reset ends it too.
    std::string rest() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(_socket, buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    int _socket;
    bool _connected = false;
};

// Where a line stands in the log (the number of lines when it is missing).
std::size_t position(LinesLog& log, LinesLog::Level level, const std::string& text) {
    const std::vector<LinesLog::Line> lines = log.lines();
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), LinesLog::Line(level, text)) -
                                    lines.begin());
}

bool has(LinesLog& log, LinesLog::Level level, const std::string& text) {
    return position(log, level, text) != log.lines().size();
}

// The lines of level that begin with prefix.
std::vector<std::string> startingWith(LinesLog& log, LinesLog::Level level, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : log.lines(level))
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// Bytes of every value, the same in every run.
std::string randomBytes(std::size_t size) {
    std::mt19937 generator(static_cast<uint32_t>(size));
    std::string bytes(size, 0);
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

TEST(ClassifyConnection, AnswersOneRequestThenEndsTheStreamAndLogsEachStep) {
    Served served;
    EXPECT_EQ("<request/>", ask(served.port, "<request/>"));
    ASSERT_TRUE(served.log.waitFor(LinesLog::LOG, "Finished connection with id 1"));
    const char* steps[] = {"Creating connection with id 1", "Running connection 1.",
                           "Received a request from client with id 1 with the size of 10.",
                           "Finished connection with id 1"};
    for (std::size_t i = 1; i < sizeof steps / sizeof steps[0]; ++i) {
        EXPECT_LT(position(served.log, LinesLog::LOG, steps[i - 1]), position(served.log, LinesLog::LOG, steps[i]))
            << steps[i];
    }
    // The next client is another connection.
    EXPECT_EQ("b", ask(served.port, "b"));
    EXPECT_TRUE(served.log.waitFor(LinesLog::LOG, "Finished connection with id 2"));
}

TEST(ClassifyConnection, RequestsUpToMaxInputAreProcessedWholeAndLongerOnesRefusedWith4013) {
    struct Case {
        const char* name;
        uint64_t maxInput;
        std::size_t size;
        bool refused;
    };
    const Case cases[] = {
        {"empty request", UNLIMITED, 0, false},
        {"exactly maxInput", 1000, 1000, false},
        {"one byte over", 1000, 1001, true},
        {"maxInput 0, one byte", 0, 1, true},
        {"maxInput 0, empty request", 0, 0, false},
        {"many pieces over the limit", 20000, 100000, true},
        {"many pieces, a negative setting", UNLIMITED, 300000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served served(c.maxInput);
        bool processed = false;
        served.processors.behaviour = [&](const std::string& request) {
            processed = true;
            return request;
        };
        const std::string request = randomBytes(c.size);
        const std::string answer = ask(served.port, request);
        ASSERT_TRUE(served.log.waitFor(LinesLog::LOG, "Finished connection with id 1"));
        const std::string refusal =
            "Client with id 1 exceeded maximum input size " + std::to_string(c.maxInput) + ".";
        if (c.refused) {
            EXPECT_EQ("4013 " + refusal, answer);
            EXPECT_TRUE(has(served.log, LinesLog::LOG, refusal));
            EXPECT_FALSE(processed);
            EXPECT_TRUE(startingWith(served.log, LinesLog::LOG, "Received").empty());
        } else {
            EXPECT_TRUE(answer == request) << answer.size() << " bytes came back";
            EXPECT_TRUE(processed);
            EXPECT_TRUE(has(served.log, LinesLog::LOG, "Received a request from client with id 1 with the size of " +
                                       std::to_string(c.size) + "."));
        }
    }
}

TEST(ClassifyConnection, RefusalWaitsUntilTheClientHasSentEverything) {
    Served served(1000);
    RawClient client(served.port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(std::string(1001, 'x')));
    ASSERT_TRUE(served.log.waitFor(LinesLog::LOG, "Client with id 1 exceeded maximum input size 1000."));
    EXPECT_FALSE(client.readable(platformtest::MUST_NOT_HAPPEN));
    ASSERT_TRUE(client.send(std::string(50000, 'y')));
    client.endSending();
    EXPECT_EQ("4013 Client with id 1 exceeded maximum input size 1000.", client.rest());
}

struct SocketGone : exceptions::MessageException<net::socket::SocketException> {
    using MessageException::MessageException;
};

TEST(ClassifyConnection, EachFailureOfTheProcessorIsLoggedAndAnsweredAsItsKindAsks) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        // An error entry.
        std::string logged;
        std::string answer;
    };
    const Case cases[] = {
        {"the XML layer cannot start", [] { throw windows::com::ComInitializerException("no parser"); },
         "An ComInitializerException occured when running a connection with id 1. no parser",
         "5000 An ComInitializerException occured when running a connection with id 1. no parser"},
        {"an error of the system", [] { throw exceptions::IllegalArgumentException("bad call"); },
         "An Exception when running a connection with id 1.bad call",
         "5000 An Exception when running a connection with id 1.bad call"},
        {"memory runs out", [] { throw std::bad_alloc(); }, "Out of memory.", "5030 "},
        {"the socket fails", [] { throw SocketGone("gone"); },
         "An SocketException when running a connection with id 1. gone", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served served;
        served.processors.behaviour = [&](const std::string& request) {
            if (request == "fail") c.fail();
            return request;
        };
        EXPECT_EQ(c.answer, ask(served.port, "fail"));
        EXPECT_TRUE(served.log.waitFor(LinesLog::ERROR, c.logged));
        EXPECT_TRUE(served.log.waitFor(LinesLog::LOG, "Finished connection with id 1"));
        EXPECT_EQ("next", ask(served.port, "next"));
    }
}

TEST(ClassifyConnection, AClientThatResetsBeforeTheAnswerIsLoggedAndTheServerGoesOn) {
    Served served;
    Gate processing;
    Gate clientGone;
    served.processors.behaviour = [&](const std::string& request) {
        if (request != "reset") return request;
        processing.open();
        clientGone.wait();
        // More than the socket buffers hold, so the send meets the reset.
        return std::string(32 << 20, 'a');
    };
    RawClient client(served.port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("reset"));
    client.endSending();
    ASSERT_TRUE(processing.wait());
    client.reset();
    clientGone.open();
    ASSERT_TRUE(served.log.waitFor(LinesLog::LOG, "Finished connection with id 1"));
    const std::vector<std::string> failures =
        startingWith(served.log, LinesLog::ERROR, "An SocketException when running a connection with id 1. ");
    ASSERT_EQ(1u, failures.size());
    EXPECT_NE(std::string::npos, failures[0].find("10054")) << failures[0];
    EXPECT_EQ("still here", ask(served.port, "still here"));
}

TEST(ClassifyConnection, StopWhileAClientIsSilentEndsTheConnectionAtItsNextReadWithoutAnswer) {
    Served served;
    RawClient client(served.port);
    ASSERT_TRUE(client.connected());
    const std::string part = "part of a request";
    ASSERT_TRUE(client.send(part));
    // The connection checks for a stop request before each read; once it has
    // taken the bytes and begun its next read, only the client can wake it.
    ASSERT_TRUE(served.streams.waitForAReadAfter(part.size()));

    auto stopping = std::async(std::launch::async, [&] { served.server.stop(); });
    if (!platformtest::staysBlocked(stopping)) {
        std::string lines;
        for (const auto& line : served.log.lines()) lines += std::to_string(line.first) + " " + line.second + "\n";
        ADD_FAILURE() << "stop did not wait:\n" << lines;
    }
    // The connection sees the stop request only once the read returns: more
    // bytes until the stream ends (the stop request reaches the connection a
    // moment after the server stops accepting).
    const auto deadline = std::chrono::steady_clock::now() + MUST_HAPPEN;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        if (!client.send("+")) break;
        ended = client.readable(std::chrono::milliseconds(20));
    }
    // A connection that missed the stop request waits for the client.
    if (!ended) client.reset();
    ASSERT_TRUE(ended) << "the connection did not leave";
    EXPECT_EQ("", client.rest());
    ASSERT_TRUE(platformtest::completes(stopping));
    EXPECT_TRUE(startingWith(served.log, LinesLog::LOG, "Received").empty());
    EXPECT_TRUE(has(served.log, LinesLog::LOG, "Finished connection with id 1"));
}

}  // namespace
