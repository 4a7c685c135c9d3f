#pragma once

#include "foundation/exceptions/Exception.h"
#include "foundation/io/IOException.h"

namespace net {
namespace socket {

// Every failure of the socket layer. Catch this (or io::IOException) for any
// of them; the concrete classes tell the kind. Messages of failed socket calls
// end with details about the socket and the system error text of the WinSock
// number of the failure.
class SocketException : public io::IOException {};

#define QUARVEL_SOCKET_EXCEPTION(Name)                                   \
    class Name : public exceptions::MessageException<SocketException> { \
    public:                                                              \
        using MessageException::MessageException;                        \
    }

// Name look-up and connect of a client socket.
QUARVEL_SOCKET_EXCEPTION(ConnectException);
// Creating a socket, bind, listen, the socket library's start-up.
QUARVEL_SOCKET_EXCEPTION(InitException);
// Setting a socket option.
QUARVEL_SOCKET_EXCEPTION(ChangeStateException);
// Accepting a connection.
QUARVEL_SOCKET_EXCEPTION(AcceptException);
// A size or an argument out of range; nothing was sent or received.
QUARVEL_SOCKET_EXCEPTION(PreconditionException);
// Shutting down or closing a socket.
QUARVEL_SOCKET_EXCEPTION(CloseException);
// Sending.
QUARVEL_SOCKET_EXCEPTION(WriteException);
// Receiving.
QUARVEL_SOCKET_EXCEPTION(ReadException);
// The peer ended the stream before all expected bytes arrived.
QUARVEL_SOCKET_EXCEPTION(UnexpectedEofException);
// Asking for a socket's addresses.
QUARVEL_SOCKET_EXCEPTION(GeneralException);
// Some program already accepts connections on the port.
QUARVEL_SOCKET_EXCEPTION(PortAlreadyInUseException);
// A read or write waited for the peer longer than the stream's silence
// limit (SocketStream::setSilenceLimit).
QUARVEL_SOCKET_EXCEPTION(TimeoutException);
// A read or write had to wait for the peer after SocketStream::interrupt.
QUARVEL_SOCKET_EXCEPTION(InterruptedException);

#undef QUARVEL_SOCKET_EXCEPTION

// Accepting failed because the process or the system has no descriptor or
// memory left for another connection (EMFILE, ENFILE, ENOBUFS, ENOMEM). The
// client still waits in the queue, so accepting again at once fails the same
// way until something is given back.
class ResourceShortageException : public AcceptException {
public:
    using AcceptException::AcceptException;
};

}  // namespace socket
}  // namespace net
