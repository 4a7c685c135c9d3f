#pragma once

namespace net {
namespace socket {

// Brackets the use of the socket library: made before the first socket and
// destroyed after the last one is gone.
class SocketInitializer {
public:
    virtual ~SocketInitializer() = default;
};

}  // namespace socket
}  // namespace net
