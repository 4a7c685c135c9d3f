#include "server/ClassifyConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
#include <thread>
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
#include "server/RequestBudget.h"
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
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t UNLIMITED = std::numeric_limits<uint64_t>::max();
// The silence limit of the tests of slow clients, in ms.
constexpr uint32_t SHORT_LIMIT = 300;
// More than the system's buffers on both sides of a connection hold.
constexpr std::size_t LARGE_ANSWER = 64 << 20;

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

// Streams that tell what their connections do: the bytes read so far,
// whether a read or a write is under way, and how often they were
// interrupted. A connection that has taken every byte sent and begun its
// next read has passed its check of the stop request and waits for the
// client.
class WatchedStreams : public net::socket::SocketStreamFactory {
public:
    net::socket::SocketStream* create(int socket) override { return new Watched(_plain.create(socket), this); }

    // Whether, within the limit, the connections have read bytes in all and
    // one of them waits in a read.
    bool waitForAReadAfter(std::size_t bytes, std::chrono::milliseconds limit = MUST_HAPPEN) {
        std::unique_lock<std::mutex> held(_mutex);
        return _changed.wait_for(held, limit, [&] { return _bytes == bytes && _reading > 0; });
    }

    // Whether a write has begun within the limit and not ended yet.
    bool waitForAWrite() {
        std::unique_lock<std::mutex> held(_mutex);
        return _changed.wait_for(held, MUST_HAPPEN, [&] { return _writing > 0; });
    }

    // Whether a stream has been interrupted within the limit.
    bool waitForAnInterrupt() {
        std::unique_lock<std::mutex> held(_mutex);
        return _changed.wait_for(held, MUST_HAPPEN, [&] { return _interrupts > 0; });
    }

private:
    class Watched : public net::socket::SocketStream {
    public:
        Watched(net::socket::SocketStream* plain, WatchedStreams* watcher) : _plain(plain), _watcher(watcher) {}
        void shutdown(int32_t end) override { _plain->shutdown(end); }
        void close() override { _plain->close(); }
        void abort() override { _plain->abort(); }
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
        void write(const char* data, uint64_t size) override {
            _watcher->count(_watcher->_writing, 1);
            try {
                _plain->write(data, size);
            } catch (...) {
                _watcher->count(_watcher->_writing, -1);
                throw;
            }
            _watcher->count(_watcher->_writing, -1);
        }
        std::string peerAddress() override { return _plain->peerAddress(); }
        std::string localAddress() override { return _plain->localAddress(); }
        void setSilenceLimit(uint32_t milliseconds) override { _plain->setSilenceLimit(milliseconds); }
        void interrupt() override {
            _watcher->count(_watcher->_interrupts, 1);
            _plain->interrupt();
        }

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
    void count(int& counter, int change) {
        std::lock_guard<std::mutex> held(_mutex);
        counter += change;
        _changed.notify_all();
    }

    windows::net::winsock::WinsockErrors _mapper;
    net::socket::SocketStreamFactoryImpl _plain{&_mapper};
    std::mutex _mutex;
    std::condition_variable _changed;
    std::size_t _bytes = 0;
    int _reading = 0;
    int _writing = 0;
    int _interrupts = 0;
};

using Server = net::server::ThreadServer<ClassifyConnection, const ConnectionParams*>;

// A server of ClassifyConnections on 127.0.0.1 at a port of the system's
// choice, built as the server builds it; stopped and joined at the end.
struct Served {
    explicit Served(uint64_t maxInput = UNLIMITED, uint32_t silenceLimit = borvane::quarvel::SILENCE_LIMIT,
                    uint32_t drainLimit = borvane::quarvel::DRAIN_LIMIT)
        : params{maxInput, &log, &processors, &errors, &terminateHandler, silenceLimit, drainLimit},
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
    bool readable(std::chrono::milliseconds limit = MUST_HAPPEN) {
        pollfd wanted{_socket, POLLIN, 0};
        return ::poll(&wanted, 1, static_cast<int>(limit.count())) == 1;
    }

    // What arrives until the server ends the stream; a reset ends it too.
    std::string rest() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(_socket, buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<size_t>(n));
        _endedByReset = n < 0 && errno == ECONNRESET;
        return text;
    }
    // Whether rest() ended at a reset rather than at the end of the stream.
    bool endedByReset() const { return _endedByReset; }

private:
    int _socket;
    bool _connected = false;
    bool _endedByReset = false;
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

// The connection of client 1 has logged line at level Log and ended
// without an error entry; the server answers the next client.
void expectLoggedWithoutErrorAndServingOn(Served& served, const std::string& line) {
    EXPECT_TRUE(served.log.waitFor(LinesLog::LOG, line));
    EXPECT_TRUE(served.log.waitFor(LinesLog::LOG, "Finished connection with id 1"));
    EXPECT_TRUE(served.log.lines(LinesLog::ERROR).empty());
    EXPECT_EQ("next", ask(served.port, "next"));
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

// A request or answer that would pass the memory that requests and answers
// may take is answered as memory running out, but it is no failure of the
// server: a line at level Log, no error entry (and so no dump).
TEST(ClassifyConnection, AnAnswerOverItsBudgetIsAnswered5030WithALogLineAndNoError) {
    Served served;
    served.processors.behaviour = [](const std::string& request) -> std::string {
        if (request == "large") throw borvane::quarvel::RequestBudgetException(1000);
        return request;
    };
    EXPECT_EQ("5030 ", ask(served.port, "large"));
    expectLoggedWithoutErrorAndServingOn(served,
                                         "Client with id 1 is answered 5030. The request and its answer would pass the "
                                         "1000 bytes that the requests being served and their answers may take "
                                         "together.");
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

// Answers the request "large" with LARGE_ANSWER bytes, others with
// themselves.
std::string largeOrEcho(const std::string& request) {
    return request == "large" ? std::string(LARGE_ANSWER, 'a') : request;
}

// A stop ends every connection that waits for its client within a second,
// without an answer (these connections would wait 30 s for their clients
// otherwise): one whose client has sent nothing, half a request, or part of
// a request too large (while it is drained), and one whose client takes
// nothing of a large answer: that answer is cut, and the client sees a reset
// after the part it got (an orderly end would pass the part for the whole),
// with a line at level Log.
TEST(ClassifyConnection, StopWhileAClientIsSilentEndsTheConnectionWithinASecondWithoutAnswer) {
    struct Case {
        const char* name;
        uint64_t maxInput;
        std::string sent;
        // The client ends its request and then waits without reading.
        bool ends;
    };
    const Case cases[] = {
        {"silent before its first byte", UNLIMITED, "", false},
        {"silent in the middle of its request", UNLIMITED, "part of a request", false},
        {"silent while its too large request is drained", 4, "more than four bytes", false},
        {"taking nothing of a large answer", UNLIMITED, "large", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served served(c.maxInput);
        served.processors.behaviour = largeOrEcho;
        RawClient client(served.port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.sent));
        if (c.ends) {
            client.endSending();
            ASSERT_TRUE(served.streams.waitForAWrite());
        } else {
            // Past its check of the stop request, only the interrupt can end
            // its wait.
            ASSERT_TRUE(served.streams.waitForAReadAfter(c.sent.size()));
        }

        auto stopping = std::async(std::launch::async, [&] { served.server.stop(); });
        EXPECT_EQ(std::future_status::ready, stopping.wait_for(1s));
        ASSERT_TRUE(platformtest::completes(stopping));
        ASSERT_TRUE(client.readable());
        if (c.ends) {
            EXPECT_LT(client.rest().size(), LARGE_ANSWER);
            EXPECT_TRUE(has(served.log, LinesLog::LOG,
                            "Client with id 1 was taking its answer when the server stopped: the answer is cut and "
                            "the connection reset."));
        } else {
            EXPECT_EQ("", client.rest());
            EXPECT_TRUE(startingWith(served.log, LinesLog::LOG, "Received").empty());
        }
        EXPECT_EQ(c.ends, client.endedByReset());
        EXPECT_TRUE(has(served.log, LinesLog::LOG, "Finished connection with id 1"));
        // The accept that the stop ended is no error.
        EXPECT_TRUE(served.log.lines(LinesLog::ERROR).empty()) << served.log.lines(LinesLog::ERROR).front();
    }
}

// A client that keeps sending after its request passed maxInput does not
// hold a stop up: the drain ends at the stop, without an answer. (It never
// leaves the connection silent long enough for the interrupt to end a wait.)
TEST(ClassifyConnection, StopWhileATooLargeRequestIsStillArrivingEndsTheConnectionWithoutAnswer) {
    Served served(4);
    RawClient client(served.port);
    ASSERT_TRUE(client.connected());
    const std::string sent = "more than four bytes";
    ASSERT_TRUE(client.send(sent));
    ASSERT_TRUE(served.streams.waitForAReadAfter(sent.size()));
    ASSERT_TRUE(has(served.log, LinesLog::LOG, "Client with id 1 exceeded maximum input size 4."));
    std::atomic<bool> stopped{false};
    std::thread sender([&] {
        // The next byte as soon as the connection has read the last one.
        for (std::size_t total = sent.size(); !stopped.load() && client.send("x");) {
            (void)served.streams.waitForAReadAfter(++total, 20ms);
        }
    });
    auto stopping = std::async(std::launch::async, [&] { served.server.stop(); });
    EXPECT_EQ(std::future_status::ready, stopping.wait_for(1s));
    stopped = true;
    sender.join();
    ASSERT_TRUE(platformtest::completes(stopping));
    ASSERT_TRUE(client.readable());
    EXPECT_EQ("", client.rest());
    EXPECT_TRUE(has(served.log, LinesLog::LOG, "Finished connection with id 1"));
}

// A client that keeps sending after its request passed maxInput is refused
// once the drain limit has passed, with or without a limit on silence: it
// gets its 4013 answer, since it reads, the connection ends, and a line at
// level Log says why. The server goes on serving.
TEST(ClassifyConnection, AClientStillSendingWhenTheDrainLimitPassesIsRefusedAndClosed) {
    constexpr uint32_t DRAIN = 500;
    for (const uint32_t silence : {borvane::quarvel::SILENCE_LIMIT, 0u}) {
        SCOPED_TRACE(silence);
        Served served(4, silence, DRAIN);
        RawClient client(served.port);
        ASSERT_TRUE(client.connected());
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(client.send("more than four bytes"));
        // A byte every 20 ms until the server answers or ends the stream;
        // a send may fail once the server has closed.
        while (!client.readable(20ms) && Clock::now() < start + MUST_HAPPEN) client.send("x");
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(DRAIN));
        EXPECT_EQ("4013 Client with id 1 exceeded maximum input size 4.", client.rest());
        expectLoggedWithoutErrorAndServingOn(served,
                                             "Client with id 1 was still sending 500 ms after its request exceeded "
                                             "the maximum input size. It is refused and the connection is closed.");
    }
}

// A request read before the stop came is processed and answered.
TEST(ClassifyConnection, AStopLetsARequestAlreadyReadBeAnswered) {
    Served served;
    Gate processing;
    Gate stopRequested;
    served.processors.behaviour = [&](const std::string& request) {
        processing.open();
        stopRequested.wait();
        return "answer to " + request;
    };
    RawClient client(served.port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("question"));
    client.endSending();
    ASSERT_TRUE(processing.wait());
    auto stopping = std::async(std::launch::async, [&] { served.server.stop(); });
    ASSERT_TRUE(served.streams.waitForAnInterrupt());
    stopRequested.open();
    ASSERT_TRUE(client.readable());
    EXPECT_EQ("answer to question", client.rest());
    ASSERT_TRUE(platformtest::completes(stopping));
}

// A client that does not move on is dropped once the silence limit has
// passed, without an answer, with a line at level Log and no error entry:
// one that never sends, one that stops half way, one that sends a byte now
// and then, one whose too large request stalls while it is drained, and one
// that takes nothing of a large answer (which sees a reset after the part
// it got). The server goes on serving.
TEST(ClassifyConnection, ClientsTooSlowAreDroppedOnceTheSilenceLimitHasPassed) {
    const std::string sending =
        "Client with id 1 was too slow sending its request: less than 16384 bytes in 300 ms. The connection is "
        "closed.";
    const std::string taking =
        "Client with id 1 was too slow taking its answer: nothing taken for 300 ms. The connection is closed.";
    struct Case {
        const char* name;
        uint64_t maxInput;
        std::string sent;
        // A byte every tenth of the limit follows.
        bool trickles;
        // The client ends its request and then waits without reading.
        bool ends;
        const std::string& logged;
    };
    const Case cases[] = {
        {"silent from the start", UNLIMITED, "", false, false, sending},
        {"silent after part of its request", UNLIMITED, "part", false, false, sending},
        {"a byte now and then", UNLIMITED, "", true, false, sending},
        {"its too large request stalls", 4, "more than four bytes", false, false, sending},
        {"taking nothing of a large answer", UNLIMITED, "large", false, true, taking},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served served(c.maxInput, SHORT_LIMIT);
        served.processors.behaviour = largeOrEcho;
        const Clock::time_point start = Clock::now();
        RawClient client(served.port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.sent));
        if (c.ends) client.endSending();
        const Clock::time_point deadline = start + MUST_HAPPEN;
        if (c.trickles) {
            while (!client.readable(std::chrono::milliseconds(SHORT_LIMIT / 10)) && Clock::now() < deadline) {
                client.send("x");
            }
        }
        ASSERT_TRUE(served.log.waitFor(LinesLog::LOG, c.logged));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(SHORT_LIMIT));
        ASSERT_TRUE(client.readable());
        if (c.ends) {
            EXPECT_LT(client.rest().size(), LARGE_ANSWER);
        } else {
            EXPECT_EQ("", client.rest());
        }
        // A trickling client may send its next byte just after the server
        // closed, and the system answers that byte with a reset.
        if (!c.trickles) {
            EXPECT_EQ(c.ends, client.endedByReset());
        }
        EXPECT_TRUE(served.log.waitFor(LinesLog::LOG, "Finished connection with id 1"));
        EXPECT_TRUE(served.log.lines(LinesLog::ERROR).empty());
        EXPECT_EQ("next", ask(served.port, "next"));
    }
}

// The limit holds for every 16384 bytes of a request, not for the whole of
// it: a client that keeps up is served however long its request takes.
TEST(ClassifyConnection, AClientThatKeepsUpIsServedHoweverLongItsRequestTakes) {
    constexpr uint32_t LIMIT = 1000;
    constexpr int PIECES = 4;
    Served served(UNLIMITED, LIMIT);
    const std::string piece = randomBytes(16384);
    const Clock::time_point start = Clock::now();
    RawClient client(served.port);
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < PIECES; ++i) {
        // Half the limit between pieces; the server must not give up.
        if (i > 0) {
            EXPECT_FALSE(client.readable(std::chrono::milliseconds(LIMIT / 2)));
        }
        ASSERT_TRUE(client.send(piece));
    }
    client.endSending();
    EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(LIMIT));
    ASSERT_TRUE(client.readable());
    std::string whole;
    for (int i = 0; i < PIECES; ++i) whole += piece;
    EXPECT_TRUE(whole == client.rest());
}

}  // namespace
