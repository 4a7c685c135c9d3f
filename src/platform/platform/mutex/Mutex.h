#pragma once

namespace platform {
namespace mutex {

// An exclusive lock. lock() blocks until the calling thread holds it;
// every lock() needs its unlock() on the same thread.
class Mutex {
public:
    virtual ~Mutex() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

}  // namespace mutex
}  // namespace platform
