#pragma once

#include "platform/net/socket/SocketInitializer.h"

namespace net {
namespace socket {

// Starts the socket library for its life. There is nothing to load on this
// system: starts and clean-ups are counted process-wide, and the first start
// makes the process ignore SIGPIPE, so a peer that resets a connection can
// never end the process. Made and destroyed on one thread (the server's main
// thread), but any number may exist at once.
class SocketInitializerImpl final : public SocketInitializer {
public:
    SocketInitializerImpl();
    ~SocketInitializerImpl() override;

    SocketInitializerImpl(const SocketInitializerImpl&) = delete;
    SocketInitializerImpl& operator=(const SocketInitializerImpl&) = delete;

    // How many initialisers are alive in the process.
    static int started();
};

}  // namespace socket
}  // namespace net
