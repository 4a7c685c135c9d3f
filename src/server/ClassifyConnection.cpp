#include "server/ClassifyConnection.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

#include "foundation/debug/assertion.h"
#include "foundation/exceptions/TerminateHandler.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/Helpers.h"
#include "foundation/util/MethodCaller.h"
#include "platform/net/socket/SocketException.h"
#include "platform/net/socket/SocketStream.h"
#include "platform/windows/com/ComInitializer.h"
#include "server/AnswerBuffers.h"
#include "server/ConnectionParams.h"
#include "server/ErrorResponse.h"
#include "server/Log.h"
#include "server/RequestBudget.h"
#include "server/StatusCode.h"
#include "server/StringClassifier.h"

namespace borvane {
namespace quarvel {

namespace {

// One read takes at most this many bytes.
constexpr uint64_t READ_SIZE = 16384;
// Room made in advance for a request.
constexpr std::size_t REQUEST_RESERVE = 65536;

using Clock = std::chrono::steady_clock;

// Closes the stream when run() leaves; a failure to close is logged, never
// passed on.
class ScopedSocketCloser {
public:
    ScopedSocketCloser(net::socket::SocketStream* stream, Log* log) : _stream(stream), _log(log) {}
    ~ScopedSocketCloser() {
        try {
            _stream->close();
        } catch (const net::socket::SocketException& e) {
            util::FixedStream<4096> text;
            text << "Error closing socket stream in ScopedSocketCloser. " << e.what();
            _log->error(text.c_str());
        }
    }
    ScopedSocketCloser(const ScopedSocketCloser&) = delete;
    ScopedSocketCloser& operator=(const ScopedSocketCloser&) = delete;

private:
    net::socket::SocketStream* _stream;
    Log* _log;
};

}  // namespace

// The time a client has to send its request: the silence limit, and again
// for every READ_SIZE bytes it sends. A silent client runs out of it, and so
// does one that sends a byte now and then. Reads may also have an end that
// no sending moves.
class ClassifyConnection::RequestPace {
public:
    // limit in ms; 0: no limit.
    explicit RequestPace(uint32_t limit) : _limit(limit), _start(Clock::now()), _bytes(0), _hasEnd(false) {}

    // From now on, reads end limit ms from now at the latest (0: no end).
    void endAfter(uint32_t limit) {
        _hasEnd = limit != 0;
        _end = Clock::now() + std::chrono::milliseconds(limit);
    }
    // Whether the end has passed.
    bool ended() const { return _hasEnd && Clock::now() >= _end; }

    // The stream's silence limit for the next read: what is left of the
    // time (or before the end, when that is sooner), 1 ms once it has run
    // out (so that only bytes already there are read), 0 without a limit.
    uint32_t nextLimit() const {
        if (_limit == 0 && !_hasEnd) return 0;
        const Clock::time_point now = Clock::now();
        int64_t left = std::numeric_limits<int64_t>::max();
        if (_limit != 0) left = _limit - milliseconds(now - _start);
        // Rounded up, so that a read that times out ends at the end or
        // after it, never before.
        if (_hasEnd) left = std::min<int64_t>(left, std::chrono::ceil<std::chrono::milliseconds>(_end - now).count());
        return left < 1 ? 1 : static_cast<uint32_t>(left);
    }

    // One read of at most READ_SIZE bytes within what is left of the time.
    // Throws what SocketStream::read throws (TimeoutException once the time
    // has run out).
    int32_t read(net::socket::SocketStream* stream, char* buffer) {
        stream->setSilenceLimit(nextLimit());
        const int32_t bytes = stream->read(buffer, READ_SIZE);
        received(bytes);
        return bytes;
    }

private:
    void received(int32_t bytes) {
        _bytes += static_cast<uint64_t>(bytes);
        if (_bytes >= READ_SIZE) {
            _start = Clock::now();
            _bytes = 0;
        }
    }

    static int64_t milliseconds(Clock::duration duration) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    }

    const uint32_t _limit;
    Clock::time_point _start;
    uint64_t _bytes;
    bool _hasEnd;
    Clock::time_point _end;
};

ClassifyConnection::ClassifyConnection(platform::thread::ThreadFactory* factory, uint32_t id,
                                       const ConnectionParams* params)
    : Connection(id, factory),
      _params(params),
      _idText(util::formatNumber(id, "%lu")),
      _errorResponse(params->errorResponseFactory->create()) {
    util::FixedStream<128> text;
    text << "Creating connection with id " << _idText.c_str();
    _params->log->log(text.c_str());
}

ClassifyConnection::~ClassifyConnection() {
    util::FixedStream<128> text;
    text << "Finished connection with id " << _idText.c_str();
    _params->log->log(text.c_str());
}

void ClassifyConnection::stop() {
    _stop.request();
    // A read or write that waits for a silent client ends soon; the stream
    // exists as long as the connection.
    if (net::socket::SocketStream* stream = socketStream()) stream->interrupt();
}

void ClassifyConnection::run() {
    // Declared first, so it runs last: the stream is closed before the server
    // may reclaim the connection.
    util::MethodCaller0<Connection, void (Connection::*)()> quitter(this, &Connection::quit);
    ScopedSocketCloser closer(socketStream(), _params->log);
    const platform::thread::WatchedStop watching(_stop);
    try {
        serve();
    } catch (const net::socket::InterruptedException&) {
        // A stop ended a wait for the client: the connection leaves as at a
        // stop request seen between reads, without reply or log line.
    } catch (const windows::com::ComInitializerException& e) {
        util::FixedStream<4096> text;
        text << "An ComInitializerException occured when running a connection with id " << _idText.c_str() << ". "
             << e.what();
        _params->log->error(text.c_str());
        _respond(statusCode::INTERNAL_ERROR, text.c_str());
    } catch (const net::socket::SocketException& e) {
        util::FixedStream<4096> text;
        text << "An SocketException when running a connection with id " << _idText.c_str() << ". " << e.what();
        _params->log->error(text.c_str());
    } catch (const exceptions::Exception& e) {
        util::FixedStream<4096> text;
        text << "An Exception when running a connection with id " << _idText.c_str() << "." << e.what();
        _params->log->error(text.c_str());
        _respond(statusCode::INTERNAL_ERROR, text.c_str());
    } catch (const RequestBudgetException& e) {
        // The memory budget of the requests being served, not the
        // machine's, ran short: answered as memory running out, but no
        // failure of the server.
        util::FixedStream<512> text;
        text << "Client with id " << _idText.c_str() << " is answered "
             << static_cast<long long>(statusCode::OUT_OF_MEMORY) << ". " << e.what();
        _params->log->log(text.c_str());
        _respond(statusCode::OUT_OF_MEMORY, std::string());
    } catch (const std::bad_alloc&) {
        _params->log->error("Out of memory.");
        _respond(statusCode::OUT_OF_MEMORY, std::string());
    }
}

void ClassifyConnection::serve() {
    Log* log = _params->log;
    net::socket::SocketStream* stream = socketStream();
    {
        util::FixedStream<128> text;
        text << "Running connection " << _idText.c_str() << ".";
        log->log(text.c_str());
    }
    windows::com::ComInitializer com;
    _params->terminateHandler->install();
    std::unique_ptr<StringClassifier> processor(_params->classifierFactory->create());
    ASSERT(processor.get());

    std::string request;
    if (!readRequest(request)) return;
    {
        util::FixedStream<128> text;
        text << "Received a request from client with id " << _idText.c_str() << " with the size of "
             << static_cast<unsigned long long>(request.size()) << ".";
        log->log(text.c_str());
    }
    std::string answer = processor->classify(request);
    std::string().swap(request);
    stream->setSilenceLimit(_params->silenceLimit);
    try {
        stream->write(answer.data(), answer.size());
    } catch (const net::socket::TimeoutException&) {
        logTooSlow(true);
        cutAnswer();
        return;
    } catch (const net::socket::InterruptedException&) {
        // The client paused while the server stops: it must not take what
        // it got for the whole answer.
        util::FixedStream<256> text;
        text << "Client with id " << _idText.c_str()
             << " was taking its answer when the server stopped: the answer is cut and the connection reset.";
        _params->log->log(text.c_str());
        cutAnswer();
        return;
    }
    // Memory that a client asking again at once may need goes back before
    // the client sees the end of its answer: what the request took from the
    // budget, and a large answer's buffer, for the next large answer. A
    // small request's clean-up comes after, while the client goes on.
    if (processor->drewOnSharedMemory() || AnswerBuffers::isLarge(answer.capacity())) {
        processor.reset();
        if (_params->answerBuffers) _params->answerBuffers->keep(std::move(answer));
        std::string().swap(answer);
    }
    stream->shutdown(net::socket::SocketStream::SEND);
}

bool ClassifyConnection::readRequest(std::string& request) {
    net::socket::SocketStream* stream = socketStream();
    RequestPace pace(_params->silenceLimit);
    request.reserve(REQUEST_RESERVE);
    char buffer[READ_SIZE];
    try {
        for (;;) {
            if (_stop.requested()) return false;
            const int32_t received = pace.read(stream, buffer);
            if (received == 0) return true;
            request.append(buffer, static_cast<std::size_t>(received));
            if (request.size() > _params->maxInput) {
                util::FixedStream<128> text;
                text << "Client with id " << _idText.c_str() << " exceeded maximum input size "
                     << static_cast<unsigned long long>(_params->maxInput) << ".";
                _params->log->log(text.c_str());
                if (drain(pace, buffer)) _respond(statusCode::REQUEST_TOO_LARGE, text.c_str());
                return false;
            }
        }
    } catch (const net::socket::TimeoutException&) {
        logTooSlow(false);
        return false;
    }
}

bool ClassifyConnection::drain(RequestPace& pace, char* buffer) {
    net::socket::SocketStream* stream = socketStream();
    // The client reads an answer only once it has sent everything; one that
    // keeps sending gets it when the drain ends, if it reads it then. A stop
    // ends the wait for the client, as it ends every read.
    pace.endAfter(_params->drainLimit);
    for (;;) {
        if (_stop.requested()) return false;
        if (pace.ended()) {
            util::FixedStream<256> text;
            text << "Client with id " << _idText.c_str() << " was still sending " << _params->drainLimit
                 << " ms after its request exceeded the maximum input size. It is refused and the connection is "
                    "closed.";
            _params->log->log(text.c_str());
            return true;
        }
        try {
            if (pace.read(stream, buffer) == 0) return true;
        } catch (const net::socket::TimeoutException&) {
            // The end of the drain, unless the client fell silent first.
            if (!pace.ended()) throw;
        }
    }
}

void ClassifyConnection::logTooSlow(bool answering) {
    util::FixedStream<256> text;
    text << "Client with id " << _idText.c_str();
    if (answering) {
        text << " was too slow taking its answer: nothing taken for ";
    } else {
        text << " was too slow sending its request: less than " << static_cast<unsigned long long>(READ_SIZE)
             << " bytes in ";
    }
    text << _params->silenceLimit << " ms. The connection is closed.";
    // An idle or slow client is no failure of the server: no error entry, no
    // dump.
    _params->log->log(text.c_str());
}

void ClassifyConnection::_respond(int32_t status, const std::string& message) {
    try {
        const std::string document = _errorResponse->write(status, message);
        net::socket::SocketStream* stream = socketStream();
        stream->setSilenceLimit(_params->silenceLimit);
        stream->write(document.data(), document.size());
        stream->shutdown(net::socket::SocketStream::SEND);
    } catch (const net::socket::SocketException& e) {
        util::FixedStream<4096> text;
        text << "Failed to send status code to client. " << e.what();
        _params->log->log(text.c_str());
        cutAnswer();
    } catch (const std::bad_alloc&) {
        _params->log->error("Out of memory in ClassifyConnection::_respond.");
    }
}

void ClassifyConnection::cutAnswer() {
    try {
        socketStream()->abort();
    } catch (const net::socket::CloseException& e) {
        // The stream is closed at the end of run() then, in order.
        util::FixedStream<4096> text;
        text << "Error resetting the connection with id " << _idText.c_str() << ". " << e.what();
        _params->log->error(text.c_str());
    }
}

}  // namespace quarvel
}  // namespace borvane
