/*
 * Implements Connection's setup and teardown. The accepting thread attaches the stream and
 * registry position before the thread starts. The connection's own thread calls quit last, which
 * queues that position for the reclaiming thread under the put side of the bounded buffer lock.
 */
#include "platform/net/server/Connection.h"

#include <cstddef>

#include "foundation/debug/assertion.h"
#include "platform/net/socket/SocketStream.h"
#include "platform/platform/mutex/BoundedBufferLock.h"
#include "platform/platform/thread/Termination.h"

namespace net {
namespace server {

Connection::Connection(uint32_t id, platform::thread::ThreadFactory* factory)
    : InheritableThreadImpl(factory),
      _clients(nullptr),
      _deletableClients(nullptr),
      _deletableClientsLock(nullptr),
      _clientsPosition(),
      _socketStream(nullptr),
      _id(id),
      _hasQuit(false) {
    setName("ConnnectionThread");
}

// The server has joined the thread before this runs, so closing the stream here cannot cut off
// run().
Connection::~Connection() { delete _socketStream; }

void Connection::attach(socket::SocketStream* stream, Clients* clients, DeletableClients* deletableClients,
                        platform::mutex::BoundedBufferLock* deletableClientsLock, ClientPosition position) {
    // Deleting any earlier stream keeps only one stream owned; attaching twice closes the first.
    delete _socketStream;
    _socketStream = stream;
    _clients = clients;
    _deletableClients = deletableClients;
    _deletableClientsLock = deletableClientsLock;
    _clientsPosition = position;
}

void Connection::quit() {
    try {
        ASSERT(!_hasQuit);
        // The flag is set before queuing, so a second call trips the assertion whatever the first
        // call's outcome.
        _hasQuit = true;
        _deletableClientsLock->lockPut();
        // The queue has room for every connection, so appending never
        // allocates while the lock is held.
        ASSERT(_deletableClients->capacity() > _deletableClients->size());
        const std::size_t beforeSize = _deletableClients->size();
        // Only the position is queued; the reclaiming thread looks up and deletes the object
        // through it.
        _deletableClients->push_back(_clientsPosition);
        ASSERT(beforeSize + 1 == _deletableClients->size());
        _deletableClientsLock->unlockPut(true);
    } catch (...) {
        // A termination in progress propagates; any other exception reaches the assertion, since
        // quit must not throw.
        platform::thread::rethrowIfTerminating();
        ASSERT(false);
    }
}

}  // namespace server
}  // namespace net
