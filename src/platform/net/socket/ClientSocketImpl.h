#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/util/FixedStream.h"
#include "platform/net/socket/ClientSocket.h"
#include "platform/net/socket/SocketStream.h"
#include "platform/net/socket/SocketStreamImpl.h"
#include "platform/windows/net/winsock/WinsockErrors.h"

namespace net {
namespace socket {

// Connects through the system's name look-up (safe on many threads at once);
// the stream comes from streamFactory, error texts fall back on mapper
// (neither owned; both must outlive the socket).
class ClientSocketImpl final : public ClientSocket {
public:
    ClientSocketImpl(const platform::errorresources::ErrorMapper* mapper, SocketStreamFactory* streamFactory);

    ClientSocketImpl(const ClientSocketImpl&) = delete;
    ClientSocketImpl& operator=(const ClientSocketImpl&) = delete;

    SocketStream* connect(const std::string& host, uint16_t port) override;

private:
    // Throws ExceptionT with message followed by the details of this socket
    // and the system error text of code.
    template <class ExceptionT>
    [[noreturn]] void fail(util::FixedStream<4096>& message, int32_t code) const;

    const platform::errorresources::ErrorMapper* _mapper;
    SocketStreamFactory* _streamFactory;
    std::unique_ptr<SocketStream> _socketStream;
    // Recorded once the connection is made.
    util::FixedStream<256> _host;
    uint16_t _port;
};

// Makes client sockets. Owns the WinSock error table and the stream factory
// that the sockets and their streams use, so it must outlive them. Any
// number of threads may make and use sockets through one factory.
class ClientSocketFactoryImpl final : public ClientSocketFactory {
public:
    ClientSocketFactoryImpl();

    ClientSocketFactoryImpl(const ClientSocketFactoryImpl&) = delete;
    ClientSocketFactoryImpl& operator=(const ClientSocketFactoryImpl&) = delete;

    ClientSocket* create() override;

private:
    windows::net::winsock::WinsockErrors _mapper;
    SocketStreamFactoryImpl _streamFactoryImpl;
    SocketStreamFactory* _streamFactory;
};

// Returns when nothing accepts connections on 127.0.0.1 at port; otherwise
// throws PortAlreadyInUseException "The port, <port>, is already in use.".
// It opens and closes one real connection: a program listening there sees a
// client come and go without sending anything.
void checkPortFree(uint16_t port);

}  // namespace socket
}  // namespace net
