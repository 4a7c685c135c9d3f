#include "server/ClassifyConnection.h"

#include <new>

#include "foundation/debug/assertion.h"
#include "foundation/exceptions/TerminateHandler.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/Helpers.h"
#include "foundation/util/MethodCaller.h"
#include "platform/net/socket/SocketException.h"
#include "platform/net/socket/SocketStream.h"
#include "platform/windows/com/ComInitializer.h"
#include "server/ConnectionParams.h"
#include "server/ErrorResponse.h"
#include "server/Log.h"
#include "server/StatusCode.h"
#include "server/StringClassifier.h"

namespace borvane {
namespace quarvel {

namespace {

// One read takes at most this many bytes.
constexpr uint64_t READ_SIZE = 16384;
// Room made in advance for a request.
constexpr std::size_t REQUEST_RESERVE = 65536;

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

ClassifyConnection::ClassifyConnection(platform::thread::ThreadFactory* factory, uint32_t id,
                                       const ConnectionParams* params)
    : Connection(id, factory),
      _stop(false),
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

void ClassifyConnection::stop() { _stop.store(true, std::memory_order_relaxed); }

void ClassifyConnection::run() {
    // Declared first, so it runs last: the stream is closed before the server
    // may reclaim the connection.
    util::MethodCaller0<Connection, void (Connection::*)()> quitter(this, &Connection::quit);
    ScopedSocketCloser closer(socketStream(), _params->log);
    try {
        serve();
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
    request.reserve(REQUEST_RESERVE);
    char buffer[READ_SIZE];
    for (;;) {
        if (_stop.load(std::memory_order_relaxed)) return;
        const int32_t received = stream->read(buffer, READ_SIZE);
        if (received == 0) break;
        request.append(buffer, static_cast<std::size_t>(received));
        if (request.size() > _params->maxInput) {
            util::FixedStream<128> text;
            text << "Client with id " << _idText.c_str() << " exceeded maximum input size "
                 << static_cast<unsigned long long>(_params->maxInput) << ".";
            log->log(text.c_str());
            // The client reads an answer only once it has sent everything.
            while (stream->read(buffer, READ_SIZE) != 0) {
            }
            _respond(statusCode::REQUEST_TOO_LARGE, text.c_str());
            return;
        }
    }
    {
        util::FixedStream<128> text;
        text << "Received a request from client with id " << _idText.c_str() << " with the size of "
             << static_cast<unsigned long long>(request.size()) << ".";
        log->log(text.c_str());
    }
    const std::string answer = processor->classify(request);
    stream->write(answer.data(), answer.size());
    stream->shutdown(net::socket::SocketStream::SEND);
}

void ClassifyConnection::_respond(int32_t status, const std::string& message) {
    try {
        const std::string document = _errorResponse->write(status, message);
        net::socket::SocketStream* stream = socketStream();
        stream->write(document.data(), document.size());
        stream->shutdown(net::socket::SocketStream::SEND);
    } catch (const net::socket::SocketException& e) {
        util::FixedStream<4096> text;
        text << "Failed to send status code to client. " << e.what();
        _params->log->log(text.c_str());
    } catch (const std::bad_alloc&) {
        _params->log->error("Out of memory in ClassifyConnection::_respond.");
    }
}

}  // namespace quarvel
}  // namespace borvane
