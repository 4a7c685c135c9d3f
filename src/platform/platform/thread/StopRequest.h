#pragma once

#include <atomic>
#include <cstdint>

namespace platform {
namespace thread {

// A request that a thread end what it is waiting for: made once by any
// thread, for good, and watched by the thread it is meant for
// (WatchedStop). Waits that may last as long as another process holds
// something (a named mutex, see MutexImpl) look at the request of their
// thread and give up within LATENCY ms of it; they still end at once when
// what they wait for comes. Short waits never look at it.
class StopRequest {
public:
    // How soon, in ms, a wait for another process ends after request().
    static constexpr uint32_t LATENCY = 100;

    StopRequest() = default;
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Any thread; never blocks or throws.
    void request() noexcept { _requested.store(true, std::memory_order_release); }
    bool requested() const noexcept { return _requested.load(std::memory_order_acquire); }

private:
    std::atomic<bool> _requested{false};
};

// While it exists, the thread that made it watches request (which must
// outlive it); the one it watched before, if any, comes back when it goes.
// Made and destroyed on one thread.
class WatchedStop {
public:
    explicit WatchedStop(const StopRequest& request) noexcept;
    ~WatchedStop();

    WatchedStop(const WatchedStop&) = delete;
    WatchedStop& operator=(const WatchedStop&) = delete;

private:
    const StopRequest* _previous;
};

// The request that the calling thread watches; null when it watches none.
const StopRequest* watchedStop() noexcept;

// While it exists, the blocking system calls of the thread that made it are
// interrupted every StopRequest::LATENCY ms (they fail with EINTR), so that a
// wait that has no time limit of its own (flock) can look at the thread's
// stop request between its tries. Made and destroyed on one thread; no
// interruption comes after it is gone. When the system cannot make the
// timer behind it (its limit of pending signals), nothing interrupts the
// thread and running() is false: such waits then last until what they wait
// for comes.
class WakeTicks {
public:
    WakeTicks() noexcept;
    ~WakeTicks();

    WakeTicks(const WakeTicks&) = delete;
    WakeTicks& operator=(const WakeTicks&) = delete;

    bool running() const noexcept { return _running; }

private:
    // The system's timer id.
    void* _timer;
    bool _running;
    // Whether the ticks' signal was blocked on the thread, and unblocked for
    // the ticks' life.
    bool _unblocked;
};

}  // namespace thread
}  // namespace platform
