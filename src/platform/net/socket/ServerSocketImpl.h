#pragma once

#include <atomic>
#include <cstdint>

#include "platform/net/socket/ServerSocket.h"
#include "platform/net/socket/SocketCloser.h"
#include "platform/net/socket/SocketStreamImpl.h"
#include "platform/windows/net/winsock/WinsockErrors.h"

namespace net {
namespace socket {

class SocketStreamFactory;

// A listening socket; accepted streams come from streamFactory, error texts
// fall back on mapper (neither owned; both must outlive the socket).
class ServerSocketImpl final : public ServerSocket {
public:
    ServerSocketImpl(const platform::errorresources::ErrorMapper* mapper, SocketStreamFactory* streamFactory,
                     uint16_t port, uint32_t queueLength, ListenOn listenOn = ListenOn::EVERY_ADDRESS);
    ~ServerSocketImpl() override;

    ServerSocketImpl(const ServerSocketImpl&) = delete;
    ServerSocketImpl& operator=(const ServerSocketImpl&) = delete;

    // Creates the socket, allows address reuse, binds and listens; the errors
    // of ServerSocketFactory::create. Called once, before any other call.
    void open();

    SocketStream* accept() override;
    void close() override;
    uint16_t localPort() override;

private:
    // Throws ExceptionT with message, the details of this socket (showing
    // socket as its descriptor) and the system error text of code.
    template <class ExceptionT>
    [[noreturn]] void fail(const char* message, int socket, int32_t code) const;

    const platform::errorresources::ErrorMapper* _mapper;
    SocketStreamFactory* _streamFactory;
    SocketCloser _closer;
    uint16_t _port;
    uint32_t _queueLength;
    ListenOn _listenOn;
    // The listening descriptor, fixed once open() made it; the closer owns it.
    int _socket;
    // close() has begun: accept() calls no longer reach the system.
    std::atomic<bool> _closed;
    // accept() calls under way; close() lets them all leave before it gives
    // the descriptor back, so none can use a number the system hands out
    // again.
    std::atomic<uint32_t> _accepting;
};

// Makes server sockets listening on the addresses listenOn names. Owns the
// WinSock error table and the stream factory that the sockets and their
// streams use, so it must outlive them. Any thread may use it.
class ServerSocketFactoryImpl final : public ServerSocketFactory {
public:
    // The accepted streams come from streamFactory (not owned; it must
    // outlive the sockets) when one is given, so that a test can watch what a
    // connection reads; else they are plain SocketStreamImpl streams.
    explicit ServerSocketFactoryImpl(ListenOn listenOn = ListenOn::EVERY_ADDRESS,
                                     SocketStreamFactory* streamFactory = nullptr);

    ServerSocketFactoryImpl(const ServerSocketFactoryImpl&) = delete;
    ServerSocketFactoryImpl& operator=(const ServerSocketFactoryImpl&) = delete;

    ServerSocket* create(uint16_t port, uint32_t queueLength) override;

private:
    windows::net::winsock::WinsockErrors _mapper;
    SocketStreamFactoryImpl _streamFactoryImpl;
    SocketStreamFactory* _streamFactory;
    ListenOn _listenOn;
};

}  // namespace socket
}  // namespace net
