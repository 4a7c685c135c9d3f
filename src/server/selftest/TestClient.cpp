/*
 * Runs one request and answer exchange on a new socket each time run is called. It connects,
 * writes the whole request, half-closes its sending side and collects bytes until the server ends
 * its side. The mapper and stream factory live on the stack for the run, and a unique_ptr owns the
 * socket, so all three go away when run returns or throws.
 */
#include "server/selftest/TestClient.h"

#include <memory>

#include "foundation/debug/assertion.h"
#include "foundation/io/IOException.h"
#include "platform/net/socket/ClientSocketImpl.h"
#include "platform/net/socket/SocketStreamImpl.h"
#include "platform/platform/thread/Termination.h"
#include "platform/windows/net/winsock/WinsockErrors.h"

namespace borvane {
namespace quarvel {

TestClient::TestClient(platform::thread::ThreadFactory* factory, const std::string& host, uint16_t port,
                       const std::string& request)
    : InheritableThreadImpl(factory), _host(host), _port(port), _request(request), _assertOnIOException(true) {}

void TestClient::run() {
    // Cleared first, so a failed run does not hand back the text of an earlier run.
    _response.clear();
    try {
        windows::net::winsock::WinsockErrors mapper;
        net::socket::SocketStreamFactoryImpl streamFactory(&mapper);
        std::unique_ptr<net::socket::ClientSocket> socket(new net::socket::ClientSocketImpl(&mapper, &streamFactory));
        net::socket::SocketStream* stream = socket->connect(_host, _port);
        stream->write(_request.data(), _request.size());
        // The server reads until this end of the request.
        stream->shutdown(net::socket::SocketStream::SEND);
        char buffer[16384];
        // read returns 0 at the end of the server's stream, which ends the loop. Only the n bytes
        // that read returned are appended.
        for (int32_t n; (n = stream->read(buffer, sizeof buffer)) > 0;) _response.append(buffer, static_cast<std::size_t>(n));
        stream->shutdown(net::socket::SocketStream::RECEIVE);
    } catch (const io::IOException& e) {
        ASSERT_DESC(!_assertOnIOException, e.what());
    } catch (...) {
        // A thread that is being terminated is let through instead of being reported as a failed
        // assertion.
        platform::thread::rethrowIfTerminating();
        ASSERT(false);
    }
}

}  // namespace quarvel
}  // namespace borvane
