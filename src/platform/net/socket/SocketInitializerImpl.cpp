#include "platform/net/socket/SocketInitializerImpl.h"

#include <atomic>
#include <csignal>
#include <mutex>

namespace net {
namespace socket {
namespace {

std::atomic<int> g_started{0};

}  // namespace

SocketInitializerImpl::SocketInitializerImpl() {
    static std::once_flag ignorePipe;
    // Sends pass MSG_NOSIGNAL as well; ignoring the signal covers any other
    // write to a socket whose peer has gone.
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    g_started.fetch_add(1);
}

SocketInitializerImpl::~SocketInitializerImpl() { g_started.fetch_sub(1); }

int SocketInitializerImpl::started() { return g_started.load(); }

}  // namespace socket
}  // namespace net
