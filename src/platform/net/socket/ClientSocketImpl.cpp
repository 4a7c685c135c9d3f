/*
 * Opens outgoing IPv4 TCP connections: connect() creates a descriptor, resolves the host, connects
 * to its first address and hands the descriptor to the stream factory. Each failed system call
 * becomes a socket exception carrying a WinSock error number. A SocketCloser holds the descriptor
 * until a stream owns it, so any throw on the way closes it. checkPortFree uses this path to probe
 * a local port.
 */
#include "platform/net/socket/ClientSocketImpl.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "foundation/debug/assertion.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/net/socket/SocketCloser.h"
#include "platform/net/socket/SocketException.h"
#include "platform/windows/net/winsock/SocketErrors.h"

namespace net {
namespace socket {

namespace winsock = windows::net::winsock;

namespace {

// A connect that a signal interrupted goes on by itself; waits for its end
// and returns its error number (0 once connected).
int finishConnect(int socket) {
    // Poll without timeout until the socket is writable, which is how the system reports that the
    // pending connect has ended either way; EINTR only restarts the wait.
    pollfd watched{socket, POLLOUT, 0};
    for (;;) {
        if (::poll(&watched, 1, -1) >= 0) break;
        const int error = errno;
        if (error != EINTR) return error;
    }
    int result = 0;
    socklen_t length = sizeof result;
    // SO_ERROR holds the connect's outcome: 0 once connected, else the errno it failed with, such
    // as ECONNREFUSED.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &result, &length) != 0) return errno;
    return result;
}

}  // namespace

ClientSocketImpl::ClientSocketImpl(const platform::errorresources::ErrorMapper* mapper,
                                   SocketStreamFactory* streamFactory)
    : _mapper(mapper), _streamFactory(streamFactory), _port(0) {}

template <class ExceptionT>
void ClientSocketImpl::fail(util::FixedStream<4096>& message, int32_t code) const {
    // The code is stored as the WinSock last error and read back, so the thrown text matches the
    // recorded error state.
    winsock::setLastError(code);
    // _host and _port are set only after a successful connect, so a failing connect shows an empty
    // host, port 0 and a null stream here; the leading message names the host tried.
    message << "Detailed information:\nHost: " << _host.c_str() << "\nPort: " << static_cast<unsigned int>(_port)
            << "\nSocketStream: " << static_cast<const void*>(_socketStream.get()) << "\n";
    platform::errorresources::throwSystemError<ExceptionT>(std::string_view(message.c_str(), message.size()),
                                                           winsock::getLastError(), _mapper);
}

SocketStream* ClientSocketImpl::connect(const std::string& host, uint16_t port) {
    ASSERT(!_socketStream);
    util::FixedStream<4096> message;
    const int created = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (created < 0) {
        const int error = errno;
        message << "Error creating socket with the 'socket' system call.\n";
        fail<InitException>(message, winsock::errnoToWinsock(error));
    }
    // From here on, a throw closes the descriptor through the closer's destructor.
    SocketCloser held(created);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (resolved != 0 || !found) {
        // errno is captured next to the look-up result because addrInfoToWinsock takes both.
        const int error = errno;
        message << "Error converting hostname " << host.c_str()
                << " to an IP address.\nFailed using the 'gethostbyname' system call.\n";
        fail<ConnectException>(message, winsock::addrInfoToWinsock(resolved, error));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The hints ask for IPv4 alone, so the first result is a sockaddr_in; its address is copied
    // out before freeaddrinfo releases the list.
    std::memcpy(&address.sin_addr, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr,
                sizeof address.sin_addr);
    ::freeaddrinfo(found);

    if (::connect(created, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        // An interrupted connect is not cancelled, so its outcome is awaited rather than reported
        // as a failure.
        if (error == EINTR) error = finishConnect(created);
        if (error != 0) {
            message << "Error connecting socket.\nFailed using the 'connect' system call.\nTrying to connect to "
                    << host.c_str() << ":" << static_cast<unsigned int>(port) << ".\n";
            fail<ConnectException>(message, winsock::errnoToWinsock(error));
        }
    }

    _host << host.c_str();
    _port = port;
    // If the factory throws, held still closes the descriptor; it is released only once the stream
    // has taken it, so it is closed exactly once.
    _socketStream.reset(_streamFactory->create(created));
    held.release();
    return _socketStream.get();
}

ClientSocketFactoryImpl::ClientSocketFactoryImpl()
    : _mapper(), _streamFactoryImpl(&_mapper), _streamFactory(&_streamFactoryImpl) {}

ClientSocket* ClientSocketFactoryImpl::create() { return new ClientSocketImpl(&_mapper, _streamFactory); }

void checkPortFree(uint16_t port) {
    ClientSocketFactoryImpl factory;
    std::unique_ptr<ClientSocket> client(factory.create());
    SocketStream* stream = nullptr;
    try {
        stream = client->connect("127.0.0.1", port);
    } catch (const SocketException&) {
        // Any SocketException from the connect counts as a free port, whichever call failed.
        return;
    }
    try {
        stream->close();
    } catch (const SocketException&) {
        // Something accepted the connection: the port is taken all the same.
    }
    client.reset();
    util::FixedStream<128> message;
    message << "The port, " << static_cast<unsigned int>(port) << ", is already in use.";
    throw PortAlreadyInUseException(message.c_str());
}

}  // namespace socket
}  // namespace net
