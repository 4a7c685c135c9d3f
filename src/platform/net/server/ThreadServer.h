#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "foundation/debug/assertion.h"
#include "foundation/exceptions/Exception.h"
#include "foundation/io/IOException.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/MethodCaller.h"
#include "platform/net/server/Connection.h"
#include "platform/net/server/ThreadServerLog.h"
#include "platform/net/socket/ClientSocketImpl.h"
#include "platform/net/socket/ServerSocketImpl.h"
#include "platform/net/socket/SocketException.h"
#include "platform/net/socket/SocketStream.h"
#include "platform/platform/Semaphore.h"
#include "platform/platform/mutex/AutoLock.h"
#include "platform/platform/mutex/BoundedBufferLockImpl.h"
#include "platform/platform/thread/Runnable.h"
#include "platform/platform/thread/Thread.h"
#include "platform/platform/thread/ThreadException.h"
#include "platform/platform/thread/ThreadFactory.h"

namespace net {
namespace server {

// A TCP server that gives every client a thread of its own: a ConnectionT
// (derived from Connection, constructed from (ThreadFactory*, uint32_t id,
// ParamsT)) made with the next id from 1 on. At most maxClients connections
// exist at once; further clients wait in the listen queue until one has
// finished and been reclaimed.
//
// Two threads of the factory run the server: the accepting thread takes a
// free slot, accepts, makes, registers and starts a connection; the
// reclaiming thread joins and deletes finished connections and frees their
// slots. Failures of the accepting loop (accept, making or starting a
// connection, memory) go to the log and the loop goes on; after the system
// had no descriptor or memory left, it first waits ACCEPT_RETRY_WAIT ms, or
// until a connection has been reclaimed, so that it never spins. An accept
// that fails once stop() has begun (closing the listening socket ends the
// pending one) goes to ThreadServerLog::logStopping instead.
//
// The owner, on one thread: construct, start(), serve, stop(), join(),
// destroy. stop() asks every connection to stop and returns once every
// connection has ended and been deleted, so it takes as long as the slowest
// connection takes to honour Connection::stop(). Destroying a started server
// that was not stopped and joined is an assertion.
template <class ConnectionT, class ParamsT>
class ThreadServer : public platform::thread::Runnable {
public:
    // How long, in ms, the accepting loop waits after the system had no
    // descriptor or memory for the next client.
    static constexpr uint32_t ACCEPT_RETRY_WAIT = 250;

    // Keeps threadFactory and log (not owned; log may be null: failures are
    // then dropped), refuses a maxClients below 1
    // (exceptions::IllegalArgumentException), fails with
    // socket::PortAlreadyInUseException when something accepts connections on
    // 127.0.0.1 at port, listens on port (0: a port of the system's choice)
    // with address reuse, and makes both threads without starting them.
    // Throws the socket and thread errors of those steps; nothing stays open
    // then. listenOn narrows the addresses for tests and local tools;
    // streamFactory (not owned, null for plain streams) makes the accepted
    // streams, so that tests can watch a connection's reads.
    ThreadServer(platform::thread::ThreadFactory* threadFactory, uint16_t port, int32_t maxClients,
                 uint32_t queueSize, ParamsT params, ThreadServerLog* log,
                 socket::ListenOn listenOn = socket::ListenOn::EVERY_ADDRESS,
                 socket::SocketStreamFactory* streamFactory = nullptr)
        : _threadFactory(threadFactory),
          _port(port),
          _queueSize(queueSize),
          _serverSocketFactory(listenOn, streamFactory),
          _log(log),
          _clientSlots(slots(maxClients), "Non shared semaphore"),
          _params(params),
          _clients(),
          _lastClientId(0),
          _deletableClients(),
          _deletableClientsLock(static_cast<uint64_t>(maxClients)),
          _create_clients_counter(0),
          _delete_clients_counter(0),
          _stop(false),
          _deleteClientsStarted(false),
          _reclaimed(0) {
        _deletableClients.reserve(static_cast<std::size_t>(maxClients));
        socket::checkPortFree(_port);
        _serverSocket.reset(_serverSocketFactory.create(_port, _queueSize));
        _createClientsThread.reset(_threadFactory->create(this));
        _deleteClientsThread.reset(_threadFactory->create(this));
        _createClientsThread->setName("CreateClientsThread");
        _deleteClientsThread->setName("DeleteClientsThread");
    }

    // Releases what the server owns; it neither stops nor joins anything.
    ~ThreadServer() override = default;

    ThreadServer(const ThreadServer&) = delete;
    ThreadServer& operator=(const ThreadServer&) = delete;

    // Starts the accepting thread, then the reclaiming thread. Throws
    // platform::thread::ThreadException; stop() and join() still end what
    // did start.
    void start() {
        _createClientsThread->start();
        _deleteClientsThread->start();
        _deleteClientsStarted.store(true);
    }

    // The body of both threads: each runs its own loop; on any other thread
    // it returns at once.
    void run() override {
        if (_createClientsThread->isCurrent()) {
            ASSERT(_create_clients_counter++ == 0);
            _create_clients();
        } else if (_deleteClientsThread->isCurrent()) {
            ASSERT(_delete_clients_counter++ == 0);
            _delete_clients();
        }
    }

    // Ends serving: closes the listening socket, asks every connection to
    // stop, and returns once both threads have ended and every connection has
    // been joined and deleted. The second call returns at once. Must not be
    // called from the server's own threads or connections.
    void stop() {
        if (_stop.exchange(true)) return;
        // Ends a wait after a shortage; taking the lock first means that the
        // waiter either sees the flag or gets the notification.
        { std::lock_guard<std::mutex> held(_reclaimMutex); }
        _reclaimedOrStopped.notify_all();
        try {
            _serverSocket->close();
        } catch (const socket::SocketException& e) {
            // The descriptor is gone all the same and the accepting thread is
            // awake; stopping goes on.
            log(e.what());
        }
        // Wakes an accepting thread that waits for a slot; its accept then
        // fails on the closed socket.
        _clientSlots.release(1);
        _createClientsThread->join();
        {
            platform::mutex::AutoLock<platform::mutex::Mutex> lock(&_clients);
            for (auto& entry : _clients) entry.second->stop();
        }
        // The end marker goes to the front, so the reclaiming thread takes
        // every connection queued before or after it first. Only a running
        // reclaiming thread can take it.
        if (_deleteClientsStarted.load()) {
            _deletableClientsLock.lockPut();
            BufferUnlock unlock(&_deletableClientsLock, &platform::mutex::BoundedBufferLock::unlockPut, &ANNOUNCED);
            platform::mutex::AutoLock<platform::mutex::Mutex> lock(&_clients);
            const std::size_t beforeSize = _deletableClients.size();
            _deletableClients.push_back(_clients.end());
            std::rotate(_deletableClients.begin(), _deletableClients.end() - 1, _deletableClients.end());
            ASSERT(beforeSize + 1 == _deletableClients.size());
        }
        _deleteClientsThread->join();
        // Connections that were still running when the reclaiming thread
        // ended; their registry entries stay until destruction.
        platform::mutex::AutoLock<platform::mutex::Mutex> lock(&_clients);
        for (auto& entry : _clients) {
            entry.second->join();
            delete entry.second;
            entry.second = nullptr;
        }
    }

    // Joins the accepting thread, then the reclaiming thread, without a limit.
    void join() {
        _createClientsThread->join();
        _deleteClientsThread->join();
    }

    // The port the server listens on (the system's choice for port 0). Throws
    // socket::GeneralException.
    uint16_t localPort() { return _serverSocket->localPort(); }

private:
    using SlotRelease = util::MethodCaller1<platform::Semaphore, int (platform::Semaphore::*)(uint64_t), uint64_t>;
    using BufferUnlock = util::MethodCaller1<platform::mutex::BoundedBufferLock,
                                             void (platform::mutex::BoundedBufferLock::*)(bool), bool>;
    using EraseClient = util::MethodCaller1<ThreadServer, void (ThreadServer::*)(const ClientPosition&), ClientPosition>;

    static constexpr uint64_t ONE_SLOT = 1;
    static constexpr bool ANNOUNCED = true;

    static uint64_t slots(int32_t maxClients) {
        if (maxClients < 1) {
            util::FixedStream<128> message;
            message << "The maximum number of clients must be at least 1, not " << static_cast<long long>(maxClients)
                    << ".";
            throw exceptions::IllegalArgumentException(message.c_str());
        }
        return static_cast<uint64_t>(maxClients);
    }

    void log(const char* text) {
        if (_log) _log->log(text);
    }

    void logStopping(const char* text) {
        if (_log) _log->logStopping(text);
    }

    void eraseClient(const ClientPosition& position) { _clients.erase(position); }

    void _create_clients() {
        while (!_stop.load()) {
            try {
                createClient();
            } catch (const socket::ResourceShortageException& e) {
                // The client still waits in the queue: accepting again at once
                // would fail the same way, and spin.
                log(e.what());
                waitAfterShortage();
            } catch (const platform::thread::ThreadException& e) {
                log(e.what());
            } catch (const std::bad_alloc&) {
                log("bad alloc in ThreadServer::_create_clients");
                waitAfterShortage();
            } catch (const io::IOException& e) {
                // stop() sets the flag before it closes the socket, so the
                // accept that the close ends is seen as the stop it is.
                if (_stop.load()) {
                    logStopping(e.what());
                } else {
                    log(e.what());
                }
            }
        }
    }

    // Waits ACCEPT_RETRY_WAIT ms, less when a connection is reclaimed (its
    // descriptor and memory are free again) or the server stops.
    void waitAfterShortage() {
        std::unique_lock<std::mutex> held(_reclaimMutex);
        const uint64_t reclaimed = _reclaimed;
        _reclaimedOrStopped.wait_for(held, std::chrono::milliseconds(ACCEPT_RETRY_WAIT),
                                     [&] { return _reclaimed != reclaimed || _stop.load(); });
    }

    // One client: a failure undoes the steps made so far in reverse order
    // (registry entry, lock, connection with its stream, slot). The
    // registry's lock is held until the connection's thread has started: the
    // reclaiming thread takes it before it joins and deletes a connection.
    void createClient() {
        _clientSlots.wait();
        SlotRelease slot(&_clientSlots, &platform::Semaphore::release, &ONE_SLOT);
        std::unique_ptr<socket::SocketStream> stream(_serverSocket->accept());
        std::unique_ptr<ConnectionT> connection(new ConnectionT(_threadFactory, ++_lastClientId, _params));
        platform::mutex::AutoLock<platform::mutex::Mutex> lock(&_clients);
        const ClientPosition position =
            _clients.insert(std::make_pair(stream.get(), static_cast<Connection*>(connection.get())));
        EraseClient erase(this, &ThreadServer::eraseClient, &position);
        static_cast<Connection*>(connection.get())
            ->attach(stream.release(), &_clients, &_deletableClients, &_deletableClientsLock, position);
        connection->start();
        erase.cancel();
        connection.release();
        slot.cancel();
    }

    // The queue and the registry are held only to take a connection from
    // them: finishing connections queue themselves while the one before them
    // is joined, and the accepting thread registers new ones meanwhile. The
    // registry is still taken before a join: the accepting thread holds it
    // until the connection's start has returned, so no connection is joined
    // or deleted while it is being started. A connection being joined is
    // still registered, so stop() may still ask it to stop; it is deleted
    // only once it is out of the registry.
    void _delete_clients() {
        for (;;) {
            ClientPosition position;
            {
                _deletableClientsLock.lockGet();
                BufferUnlock unlock(&_deletableClientsLock, &platform::mutex::BoundedBufferLock::unlockGet,
                                    &ANNOUNCED);
                ASSERT(_deletableClients.size() != 0);
                position = _deletableClients.back();
                _deletableClients.pop_back();
            }
            Connection* connection = nullptr;
            {
                platform::mutex::AutoLock<platform::mutex::Mutex> lock(&_clients);
                if (position == _clients.end()) {
                    ASSERT(_stop);
                    return;
                }
                connection = position->second;
            }
            connection->join();
            {
                platform::mutex::AutoLock<platform::mutex::Mutex> lock(&_clients);
                const std::size_t clientSize = _clients.size();
                _clients.erase(position);
                ASSERT(clientSize - 1 == _clients.size());
            }
            delete connection;
            _clientSlots.release(1);
            {
                std::lock_guard<std::mutex> held(_reclaimMutex);
                ++_reclaimed;
            }
            _reclaimedOrStopped.notify_all();
        }
    }

    platform::thread::ThreadFactory* _threadFactory;
    uint16_t _port;
    uint32_t _queueSize;
    socket::ServerSocketFactoryImpl _serverSocketFactory;
    ThreadServerLog* _log;
    platform::Semaphore _clientSlots;
    ParamsT _params;
    Clients _clients;
    // Touched by the accepting thread only.
    uint32_t _lastClientId;
    DeletableClients _deletableClients;
    platform::mutex::BoundedBufferLockImpl _deletableClientsLock;
    std::unique_ptr<socket::ServerSocket> _serverSocket;
    std::unique_ptr<platform::thread::Thread> _createClientsThread;
    std::unique_ptr<platform::thread::Thread> _deleteClientsThread;
    // Each touched by its own thread only.
    uint32_t _create_clients_counter;
    uint32_t _delete_clients_counter;
    std::atomic<bool> _stop;
    // Whether the reclaiming thread runs, so that stop() knows whether
    // anyone will take the end marker.
    std::atomic<bool> _deleteClientsStarted;
    // The connections reclaimed so far, for the accepting loop's wait after
    // a shortage, which stop() ends as well.
    std::mutex _reclaimMutex;
    std::condition_variable _reclaimedOrStopped;
    uint64_t _reclaimed;
};

}  // namespace server
}  // namespace net
