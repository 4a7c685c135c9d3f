#pragma once

#include "foundation/io/FileDescriptor.h"

namespace net {
namespace socket {

// Owns one socket descriptor and closes it exactly once. Move-only; one owner
// at a time.
class SocketCloser {
public:
    // The descriptor value of a closer that holds no socket.
    static constexpr int NONE = -1;

    SocketCloser() = default;
    explicit SocketCloser(int socket) : _socket(socket) {}
    // Closes the socket; a failure is the assertion "false".
    ~SocketCloser();

    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;
    SocketCloser(SocketCloser&&) = default;
    // Takes the other closer's socket; this one must hold none.
    SocketCloser& operator=(SocketCloser&& other) = default;

    // Closes the socket it holds (none: nothing happens); holds none
    // afterwards. A failed close throws CloseException; the descriptor is gone
    // all the same and is never closed again.
    void close();
    // Gives the socket up without closing it.
    int release() { return _socket.release(); }
    // The socket held, or NONE.
    int get() const { return _socket.get(); }

    // A descriptor as the messages show it: unsigned, of pointer width, so
    // NONE shows with all bits set.
    static unsigned long long number(int socket);

private:
    io::FileDescriptor _socket;
};

}  // namespace socket
}  // namespace net
