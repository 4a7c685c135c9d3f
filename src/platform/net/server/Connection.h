#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/platform/thread/InheritableThreadImpl.h"
#include "platform/util/ThreadSafeMultiMap.h"

namespace platform {
namespace mutex {
class BoundedBufferLock;
}
namespace thread {
class ThreadFactory;
}
}  // namespace platform

namespace net {
namespace socket {
class SocketStream;
}

namespace server {

class Connection;
template <class ConnectionT, class ParamsT>
class ThreadServer;

// The accept server's registry of live connections, keyed by their streams.
using Clients = util::ThreadSafeMultiMap<socket::SocketStream*, Connection*, std::less<socket::SocketStream*>>;
// Where a connection stands in the registry.
using ClientPosition = Clients::iterator;
// The queue of finished connections that wait to be joined and deleted.
using DeletableClients = std::vector<ClientPosition>;

// The base of the per-client objects of a ThreadServer: a thread that is its
// own body (run() is the derived class's) and owns the accepted stream.
//
// The server makes the connection on its accepting thread, hands it the
// stream and starts it; the connection's run() calls quit() once as its very
// last act, however it ends (a scope guard does that), and the server then
// joins and deletes it on its reclaiming thread. Neither run() nor stop() may
// lock the server's registry.
class Connection : public platform::thread::InheritableThreadImpl {
public:
    // Has factory make the connection's thread (not started) with this object
    // as its body, and names it "ConnnectionThread". Throws what the factory
    // throws.
    Connection(uint32_t id, platform::thread::ThreadFactory* factory);
    // Deletes the stream (closing it), then the thread. Does not join: the
    // server has joined the thread before.
    ~Connection() override;

    // Reports the connection finished to its server: queues its position for
    // the reclaiming thread. Called once, on the connection's own thread, as
    // run()'s last act; a second call is the assertion "!_hasQuit". Never
    // throws (a failure is the assertion "false").
    void quit();

    // Asks the connection to end soon. Called by the server while it holds its
    // registry, so it must neither block nor lock the registry; it may come
    // from another thread while run() is under way.
    virtual void stop() = 0;

protected:
    // The accepted stream (owned); null until the server hands it over.
    socket::SocketStream* socketStream() const { return _socketStream; }
    uint32_t id() const { return _id; }

private:
    template <class ConnectionT, class ParamsT>
    friend class ThreadServer;

    // The server hands over the stream (deleting one held before) and where
    // the connection stands; called before the thread starts.
    void attach(socket::SocketStream* stream, Clients* clients, DeletableClients* deletableClients,
                platform::mutex::BoundedBufferLock* deletableClientsLock, ClientPosition position);

    Clients* _clients;
    DeletableClients* _deletableClients;
    platform::mutex::BoundedBufferLock* _deletableClientsLock;
    ClientPosition _clientsPosition;
    socket::SocketStream* _socketStream;
    uint32_t _id;
    bool _hasQuit;
};

}  // namespace server
}  // namespace net
