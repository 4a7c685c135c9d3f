/*
 * Closes socket descriptors, turning a failed close into a CloseException whose text comes from
 * the shared WinSock error table; number() formats descriptors for the socket messages.
 */
#include "platform/net/socket/SocketCloser.h"

#include <cstdint>
#include <string_view>

#include "foundation/debug/assertion.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"
#include "platform/net/socket/SocketException.h"
#include "platform/windows/net/winsock/SocketErrors.h"
#include "platform/windows/net/winsock/WinsockErrors.h"

namespace net {
namespace socket {

namespace winsock = windows::net::winsock;

SocketCloser::~SocketCloser() {
    try {
        // A destructor must not throw, so a failed close becomes an assertion.
        close();
    } catch (const SocketException&) {
        ASSERT(false);
    }
}

void SocketCloser::close() {
    // Read before closing, since the closer holds none afterwards, so the message names the failed
    // descriptor.
    const int socket = _socket.get();
    const int error = _socket.close();
    if (error == 0) return;
    const int32_t code = winsock::recordErrno(error);
    util::FixedStream<4096> context;
    context << "Error closing the socket in the SocketCloser. The closesocket system call failed. Socket id: "
            << number(socket) << ". ";
    // The system has no texts for WinSock numbers; the table stands in for it.
    platform::errorresources::throwSystemError<CloseException>(std::string_view(context.c_str(), context.size()),
                                                               code, &winsock::WinsockErrors::shared());
}

unsigned long long SocketCloser::number(int socket) {
    // Sign extension through intptr_t keeps all bits set: on a 64-bit build NONE shows as
    // 18446744073709551615, while 5 stays 5.
    return static_cast<unsigned long long>(static_cast<uintptr_t>(static_cast<intptr_t>(socket)));
}

}  // namespace socket
}  // namespace net
