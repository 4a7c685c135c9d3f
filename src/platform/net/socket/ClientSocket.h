#pragma once

#include <cstdint>
#include <string>

namespace net {
namespace socket {

class SocketStream;

// A TCP client over IPv4 that connects once. A client socket and its stream
// are used by one thread.
class ClientSocket {
public:
    // Deletes the stream, which closes the connection.
    virtual ~ClientSocket() = default;
    // Resolves host (a name, or an address in dotted decimal form) and
    // connects to its first IPv4 address on port. The stream stays owned by
    // the client socket. A second call is the assertion "!_socketStream".
    // Throws InitException (socket) and ConnectException (name look-up,
    // connect); messages name the host and port tried.
    virtual SocketStream* connect(const std::string& host, uint16_t port) = 0;
};

class ClientSocketFactory {
public:
    virtual ~ClientSocketFactory() = default;
    // A new unconnected client socket; the caller owns it.
    virtual ClientSocket* create() = 0;
};

}  // namespace socket
}  // namespace net
