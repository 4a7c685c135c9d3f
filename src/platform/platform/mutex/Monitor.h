#pragma once

// Internal to the platform library's sources: it brings in <pthread.h>, so no
// header that another subsystem includes may include it.

#include <pthread.h>

namespace platform {
namespace mutex {

// A mutex with one condition: the building block of the event, the semaphore
// and the reader-writer lock. Locking, unlocking and notifying can fail only
// when the monitor is misused, so a failure there is an assertion; a wait
// returns the pthread error number for its caller's own error text.
class Monitor {
public:
    Monitor() = default;
    ~Monitor();

    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void lock();
    void unlock();
    // Waits for a notification, the monitor held; 0 or the error number.
    // A cancellation point: a cancelled waiter holds the monitor again while
    // its stack unwinds, and its MonitorLock gives it back. (Condition waits
    // never fail with EINTR; they resume by themselves.)
    int wait();
    // Wakes one waiter; only where every waiter waits for the same thing.
    void notifyOne();
    void notifyAll();

private:
    pthread_mutex_t _mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t _condition = PTHREAD_COND_INITIALIZER;
};

// Holds a monitor for a scope, also while a cancelled thread unwinds.
class MonitorLock {
public:
    explicit MonitorLock(Monitor& monitor) : _monitor(monitor) { _monitor.lock(); }
    ~MonitorLock() { _monitor.unlock(); }

    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

private:
    Monitor& _monitor;
};

}  // namespace mutex
}  // namespace platform
