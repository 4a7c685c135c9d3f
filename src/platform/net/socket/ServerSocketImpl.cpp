/*
 * Wraps a listening IPv4 TCP socket. The factory builds a ServerSocketImpl and calls open(), which
 * creates, marks reusable, binds and listens; then one thread loops on accept() while close() may
 * come from another. _closed and the _accepting count let close() wake a blocked accept, wait for
 * every accept to leave and only then give the descriptor back. Each failed system call becomes a
 * socket exception with a WinSock number and the socket's details.
 */
#include "platform/net/socket/ServerSocketImpl.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <thread>

#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"
#include "platform/net/socket/SocketException.h"
#include "platform/windows/net/winsock/SocketErrors.h"

namespace net {
namespace socket {

namespace winsock = windows::net::winsock;

namespace {

const char ACCEPT_FAILED[] = "Error accepting a connection. Failed using the accept system call. ";

// Counts an accept() for as long as it is under way.
class Accepting {
public:
    // The count rises before accept() reads _closed and falls on every exit, throws included.
    explicit Accepting(std::atomic<uint32_t>& count) : _count(count) { _count.fetch_add(1); }
    ~Accepting() { _count.fetch_sub(1); }
    Accepting(const Accepting&) = delete;
    Accepting& operator=(const Accepting&) = delete;

private:
    std::atomic<uint32_t>& _count;
};

}  // namespace

ServerSocketImpl::ServerSocketImpl(const platform::errorresources::ErrorMapper* mapper,
                                   SocketStreamFactory* streamFactory, uint16_t port, uint32_t queueLength,
                                   ListenOn listenOn)
    : _mapper(mapper),
      _streamFactory(streamFactory),
      _port(port),
      _queueLength(queueLength),
      _listenOn(listenOn),
      _socket(SocketCloser::NONE),
      _closed(false),
      _accepting(0) {}

ServerSocketImpl::~ServerSocketImpl() = default;

template <class ExceptionT>
void ServerSocketImpl::fail(const char* message, int socket, int32_t code) const {
    winsock::setLastError(code);
    util::FixedStream<4096> context;
    context << message << "Detailed information:\nSocket id: " << SocketCloser::number(socket)
            << "\nPort: " << static_cast<unsigned int>(_port) << "\nQueue: " << _queueLength << "\n";
    platform::errorresources::throwSystemError<ExceptionT>(std::string_view(context.c_str(), context.size()),
                                                           winsock::getLastError(), _mapper);
}

void ServerSocketImpl::open() {
    const int created = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (created < 0) {
        const int error = errno;
        fail<InitException>("Error creating socket with the socket() call. ", _closer.get(),
                            winsock::errnoToWinsock(error));
    }
    // The closer takes the descriptor at once, so a later throw in open() leaves it to be closed
    // when the object is deleted.
    _closer = SocketCloser(created);
    _socket = created;

    const int reuse = 1;
    // SO_REUSEADDR lets bind take a port whose earlier connections are still in TIME_WAIT.
    if (::setsockopt(_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        const int error = errno;
        fail<ChangeStateException>("Error making socket reusable using setsockopt(). ", _closer.get(),
                                   winsock::errnoToWinsock(error));
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(_port);
    address.sin_addr.s_addr = htonl(_listenOn == ListenOn::LOOPBACK ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        fail<InitException>("Could not bind the socket. Failed using the bind system call. ", _closer.get(),
                            winsock::errnoToWinsock(error));
    }

    // 2147483647 is the largest int, so the cast for listen() cannot turn negative; 4294967295,
    // for one, is refused here.
    if (_queueLength > 2147483647u) {
        util::FixedStream<128> message;
        message << "The queue number is too large. It has to be between 0 and " << 2147483647u << ".";
        throw PreconditionException(message.c_str());
    }
    if (::listen(_socket, static_cast<int>(_queueLength)) != 0) {
        const int error = errno;
        fail<InitException>("Could not listen on socket. Failed using the listen system call. ", _closer.get(),
                            winsock::errnoToWinsock(error));
    }
}

SocketStream* ServerSocketImpl::accept() {
    // Counted before _closed is read: with sequentially consistent atomics either this call sees
    // _closed set, or close() sees the count above zero and waits.
    Accepting accepting(_accepting);
    // The descriptor may already be given back; its number must not be used.
    if (_closed.load()) fail<AcceptException>(ACCEPT_FAILED, SocketCloser::NONE, winsock::errnoToWinsock(EBADF));
    int accepted = -1;
    for (;;) {
        accepted = ::accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) break;
        const int error = errno;
        // No descriptor or memory for the new connection; the distinct type lets the caller tell
        // this apart from a closed socket.
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            fail<ResourceShortageException>(ACCEPT_FAILED, _closer.get(), winsock::errnoToWinsock(error));
        }
        // An interrupted accept4 loops; any other error, including the one caused by close()'s
        // shutdown, ends here.
        if (error != EINTR) fail<AcceptException>(ACCEPT_FAILED, _closer.get(), winsock::errnoToWinsock(error));
    }
    SocketCloser held(accepted);
    SocketStream* stream = _streamFactory->create(accepted);
    held.release();
    return stream;
}

void ServerSocketImpl::close() {
    // exchange makes every later call return at once and sets the flag accept() checks.
    if (_closed.exchange(true)) return;
    // Closing alone would leave a blocked accept() waiting; after the
    // shutdown it fails at once. A socket that never listened has nothing to
    // wake, and its shutdown fails harmlessly.
    ::shutdown(_socket, SHUT_RDWR);
    while (_accepting.load() != 0) std::this_thread::yield();
    // The number goes back to the system only once no accept is under way; a failed close still
    // throws CloseException.
    _closer.close();
}

uint16_t ServerSocketImpl::localPort() {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // For port 0, getsockname reports the port the system picked at bind.
    if (::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        fail<GeneralException>("Error getting local name for the socket when using 'getsockname'. ", _closer.get(),
                               winsock::errnoToWinsock(error));
    }
    return ntohs(address.sin_port);
}

ServerSocketFactoryImpl::ServerSocketFactoryImpl(ListenOn listenOn, SocketStreamFactory* streamFactory)
    : _mapper(),
      _streamFactoryImpl(&_mapper),
      _streamFactory(streamFactory ? streamFactory : &_streamFactoryImpl),
      _listenOn(listenOn) {}

ServerSocket* ServerSocketFactoryImpl::create(uint16_t port, uint32_t queueLength) {
    std::unique_ptr<ServerSocketImpl> socket(
        new ServerSocketImpl(&_mapper, _streamFactory, port, queueLength, _listenOn));
    // If open() throws, the unique_ptr deletes the socket and its closer closes any descriptor
    // open() made.
    socket->open();
    return socket.release();
}

}  // namespace socket
}  // namespace net
