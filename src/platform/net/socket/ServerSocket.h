#pragma once

#include <cstdint>

namespace net {
namespace socket {

class SocketStream;

// A listening TCP socket over IPv4.
//
// One thread accepts; close() may come from another thread and wakes a
// blocked accept(), which then fails. Errors are SocketExceptions whose
// messages end with the socket's details and the system error text.
class ServerSocket {
public:
    // Closes the socket if it is still open. No accept() may run meanwhile.
    virtual ~ServerSocket() = default;
    // Blocks until a client connects; returns its stream, which the caller
    // owns. Throws AcceptException, also once the socket is closed;
    // ResourceShortageException (an AcceptException) when no descriptor or
    // memory is left for the connection.
    virtual SocketStream* accept() = 0;
    // Stops listening and closes the socket; a blocked accept() fails. The
    // second call does nothing. Throws CloseException when the close fails
    // (the socket is gone all the same).
    virtual void close() = 0;
    // The port the socket is bound to (the one the system chose for port 0).
    // Throws GeneralException.
    virtual uint16_t localPort() = 0;
};

// Which local addresses a server socket listens on: every one (the server),
// or the loopback address alone (tests, tools on the same machine).
enum class ListenOn : uint8_t { EVERY_ADDRESS, LOOPBACK };

class ServerSocketFactory {
public:
    virtual ~ServerSocketFactory() = default;
    // A new socket listening on port with room for queueLength waiting
    // clients; the caller owns it. The address can be reused at once after a
    // previous owner. Throws InitException (socket, bind, listen),
    // ChangeStateException (address reuse), PreconditionException (a queue
    // length above 2147483647); nothing stays open then.
    virtual ServerSocket* create(uint16_t port, uint32_t queueLength) = 0;
};

}  // namespace socket
}  // namespace net
