#include "platform/net/socket/SocketStreamImpl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "foundation/debug/assertion.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"
#include "platform/net/socket/SocketException.h"
#include "platform/windows/net/winsock/SocketErrors.h"

namespace net {
namespace socket {

namespace winsock = windows::net::winsock;

namespace {

const char READ_FAILED[] = "Error reading data from the socket. Failed using the 'recv' system call. ";
const char WRITE_FAILED[] = "Could not write data on the socket. Failed using the send system call. ";

// The size preconditions of read and write: the message and the largest size.
[[noreturn]] void failSize(const char* message) {
    util::FixedStream<128> text;
    text << message << static_cast<unsigned long long>(SocketStream::MAX_TRANSFER);
    throw PreconditionException(text.c_str());
}

}  // namespace

SocketStreamImpl::SocketStreamImpl(int socket, const platform::errorresources::ErrorMapper* mapper)
    : _socket(socket), _closer(socket), _mapper(mapper), _silenceLimit(0), _interrupted(false) {}

template <class ExceptionT>
void SocketStreamImpl::fail(const char* message, int32_t code) const {
    winsock::setLastError(code);
    util::FixedStream<4096> context;
    context << message << "Detailed information\nSocket fd: " << SocketCloser::number(_socket)
            << "\nsocketCloser fd: " << SocketCloser::number(_closer.get()) << "\n";
    platform::errorresources::throwSystemError<ExceptionT>(std::string_view(context.c_str(), context.size()),
                                                           winsock::getLastError(), _mapper);
}

void SocketStreamImpl::shutdown(int32_t end) {
    int how = 0;
    const char* endText = nullptr;
    switch (end) {
        case RECEIVE:
            how = SHUT_RD;
            endText = "Trying to close the RECEIVE end. ";
            break;
        case SEND:
            how = SHUT_WR;
            endText = "Trying to close the SEND end. ";
            break;
        case BOTHENDS:
            how = SHUT_RDWR;
            endText = "Trying to close both ends. ";
            break;
        default:
            ASSERT(false);
            return;
    }
    if (::shutdown(_socket, how) == 0) return;
    const int error = errno;
    // Streams are made from connected sockets, so "not connected" means that
    // both sides have ended the connection already (Linux reports it so once
    // the peer's end has arrived after ours): there is nothing left to shut
    // down, and callers that close a finished connection in order succeed.
    if (error == ENOTCONN) return;
    util::FixedStream<4096> message;
    message << "Failed to shut down the socket with the shutdown call. " << endText;
    fail<CloseException>(message.c_str(), winsock::errnoToWinsock(error));
}

void SocketStreamImpl::close() { _closer.close(); }

void SocketStreamImpl::abort() {
    if (_closer.get() == SocketCloser::NONE) return;
    // Lingering for no time makes the close reset the connection.
    const linger reset{1, 0};
    if (::setsockopt(_socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
        fail<CloseException>("Failed to reset the connection with the setsockopt call. ",
                             winsock::errnoToWinsock(errno));
    }
    _closer.close();
}

int32_t SocketStreamImpl::read(char* buffer, uint64_t size) {
    if (size > MAX_TRANSFER) {
        failSize("Cannot read an amount of data with that size. The data size must be between 0 and ");
    }
    // The receive itself never waits, so that every wait sees the silence
    // limit and interrupt().
    for (;;) {
        const ssize_t received = ::recv(_socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
        if (received >= 0) return static_cast<int32_t>(received);
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            await<ReadException>(POLLIN, READ_FAILED);
        } else if (error != EINTR) {
            fail<ReadException>(READ_FAILED, winsock::errnoToWinsock(error));
        }
    }
}

void SocketStreamImpl::readFully(char* buffer, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const int32_t rbytes = read(buffer + done, size - done);
        // The peer ended the stream; no call failed, so the error number is 0.
        if (rbytes == 0) {
            fail<UnexpectedEofException>("Unexpected end of file reached when read data from socket. ", 0);
        }
        ASSERT(rbytes > 0);
        done += static_cast<uint64_t>(rbytes);
    }
}

uint64_t SocketStreamImpl::readUntil(char* buffer, uint64_t size, const char* terminator) {
    if (!buffer || !terminator || size > MAX_TRANSFER || size < std::strlen(terminator)) {
        throw PreconditionException("Precondition error in 'readUntil'.");
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    const std::size_t length = std::strlen(terminator);
    // The search runs over the text up to the buffer's first zero byte, so a
    // zero byte received hides everything after it; and since the buffer only
    // grows at its end, a new match can only end at the newest byte.
    bool hidden = false;
    uint64_t stored = 0;
    int32_t last = -1;
    for (;;) {
        if (last == 0) {
            fail<ReadException>("Error reading from socket. Could not find the match string in the stream.  ", 0);
        }
        if (stored + 1 >= size) fail<ReadException>("Buffer about to overflow. ", 0);
        last = read(buffer + stored, 1);
        if (last == 1) {
            hidden = hidden || buffer[stored] == 0;
            ++stored;
        }
        if (length == 0) return stored;
        if (!hidden && stored >= length && std::memcmp(buffer + stored - length, terminator, length) == 0) {
            return stored;
        }
    }
}

void SocketStreamImpl::write(const char* data, uint64_t size) {
    if (size > MAX_TRANSFER) {
        failSize("Cannot send an amount of data with that size. The data size must be between 0 and ");
    }
    // Each send takes what the system has room for; the rest follows once
    // the peer has taken some, so the silence limit counts from the last
    // bytes taken.
    uint64_t sent = 0;
    while (sent < size) {
        const ssize_t written =
            ::send(_socket, data + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            sent += static_cast<uint64_t>(written);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            await<WriteException>(POLLOUT, WRITE_FAILED);
        } else if (error != EINTR) {
            fail<WriteException>(WRITE_FAILED, winsock::errnoToWinsock(error));
        }
    }
}

template <class ExceptionT>
void SocketStreamImpl::await(short events, const char* message) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        // Waits in slices, so that an interrupt from another thread is seen
        // soon without a descriptor of its own to wake the wait.
        int64_t slice = SocketStream::INTERRUPT_LATENCY;
        if (_silenceLimit != 0) {
            const int64_t waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (waited >= _silenceLimit) fail<TimeoutException>(message, winsock::errnoToWinsock(ETIMEDOUT));
            slice = std::min<int64_t>(slice, _silenceLimit - waited);
        }
        pollfd watched{_socket, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(slice));
        if (ready > 0) return;
        if (ready < 0) {
            const int error = errno;
            if (error != EINTR) fail<ExceptionT>(message, winsock::errnoToWinsock(error));
        }
        // Checked after a slice in vain, so that a peer that keeps moving
        // is still served after an interrupt.
        if (_interrupted.load()) fail<InterruptedException>(message, winsock::errnoToWinsock(EINTR));
    }
}

std::string SocketStreamImpl::address(bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    sockaddr* generic = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(_socket, generic, &length) : ::getsockname(_socket, generic, &length)) != 0) {
        const int error = errno;
        fail<GeneralException>(peer ? "Error getting peer name using 'getpeername'. "
                                    : "Error getting local name for the socket when using 'getsockname'. ",
                               winsock::errnoToWinsock(error));
    }
    char text[INET_ADDRSTRLEN] = {0};
    const char* converted = nullptr;
    int error = EAFNOSUPPORT;
    if (address.sin_family == AF_INET) {
        converted = ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        error = errno;
    }
    if (!converted) {
        fail<GeneralException>(peer ? "Error converting remote name to an IP address using 'inet_ntoa'. "
                                    : "Error convering local name to the IP address when using 'inet_ntoa'. ",
                               winsock::errnoToWinsock(error));
    }
    return text;
}

std::string SocketStreamImpl::peerAddress() { return address(true); }

std::string SocketStreamImpl::localAddress() { return address(false); }

void SocketStreamImpl::setSilenceLimit(uint32_t milliseconds) { _silenceLimit = milliseconds; }

void SocketStreamImpl::interrupt() { _interrupted.store(true); }

SocketStream* SocketStreamFactoryImpl::create(int socket) { return new SocketStreamImpl(socket, _mapper); }

}  // namespace socket
}  // namespace net
