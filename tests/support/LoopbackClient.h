#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

// A client of the server protocol over 127.0.0.1 that never waits past its
// deadline: one request per connection, the sending side shut down after the
// request, the answer read until the server ends the stream. Raw sockets, so
// that it measures and tests the server and nothing of ours on the client's
// side. Used by the load tests and the server benchmark.
class LoopbackClient {
public:
    using Clock = std::chrono::steady_clock;

    explicit LoopbackClient(uint16_t port) : _port(port) {}
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Connects; false when the connection is refused or fails.
    // receiveBuffer: the size of the client's receive buffer when not 0 (a
    // small one holds little of an answer the client does not read).
    bool connect(int receiveBuffer = 0) {
        close();
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0) return false;
        if (receiveBuffer > 0) ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    // Sends all of data before the deadline.
    bool send(const std::string& data, Clock::time_point deadline) {
        for (std::size_t sent = 0; sent < data.size();) {
            const ssize_t n = ::send(_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
            } else if ((errno != EAGAIN && errno != EINTR) || !wait(POLLOUT, deadline)) {
                return false;
            }
        }
        return true;
    }

    bool endSending() { return ::shutdown(_fd, SHUT_WR) == 0; }
    bool endReceiving() { return ::shutdown(_fd, SHUT_RD) == 0; }

    // Whether bytes or the end of the stream arrive before the deadline.
    bool readable(Clock::time_point deadline) { return wait(POLLIN, deadline); }

    // Whether the server ends the stream, or resets it, before the deadline;
    // what arrives meanwhile is dropped.
    bool endsBefore(Clock::time_point deadline) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
            if (n < 0 && !wait(POLLIN, deadline)) return false;
        }
    }

    // Reads until the server ends the stream; false on a failure (failure()
    // tells which) or when the deadline passes first.
    bool readToEnd(std::string& out, Clock::time_point deadline) {
        uint64_t total = 0;
        return readToEnd(out, std::string::npos, total, deadline);
    }

    // The same for answers too large to keep: only their first keep bytes
    // go to head; total counts all of them.
    bool readToEnd(std::string& head, std::size_t keep, uint64_t& total, Clock::time_point deadline) {
        head.clear();
        total = 0;
        _failure = 0;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n > 0) {
                const std::size_t received = static_cast<std::size_t>(n);
                if (head.size() < keep) head.append(buffer, std::min(received, keep - head.size()));
                total += received;
            } else if (errno != EAGAIN && errno != EINTR) {
                _failure = errno;
                return false;
            } else if (!wait(POLLIN, deadline)) {
                return false;
            }
        }
    }

    // The error number of the receive that failed the last readToEnd (a
    // reset: ECONNRESET); 0 when none failed.
    int failure() const { return _failure; }

    // Ends the connection with a reset instead of an orderly close.
    void reset() {
        const linger abort{1, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }

    void close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }

    // One whole exchange: connect, send, end sending, read the answer.
    bool exchange(const std::string& request, std::string& answer, Clock::time_point deadline) {
        const bool done = connect() && send(request, deadline) && endSending() && readToEnd(answer, deadline);
        close();
        return done;
    }

private:
    bool wait(short events, Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{_fd, events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left));
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return false;
        }
    }

    uint16_t _port;
    int _fd = -1;
    int _failure = 0;
};

}  // namespace testsupport
