#pragma once

namespace platform {
namespace mutex {

class WriterLock;

// Tells WriterAutoLock that the caller already holds the write side.
struct AdoptWriteLock {};

// Holds the write side of a lock for a scope (a write transaction keeps one
// in a shared pointer). The destructor never throws: a failed writeUnlock is
// the assertion "false".
class WriterAutoLock {
public:
    explicit WriterAutoLock(WriterLock* lock);
    // Takes over a write side that the caller holds already (taken where
    // nobody else could see the lock yet); only gives it back.
    WriterAutoLock(WriterLock* lock, AdoptWriteLock) noexcept;
    ~WriterAutoLock();

    WriterAutoLock(const WriterAutoLock&) = delete;
    WriterAutoLock& operator=(const WriterAutoLock&) = delete;

private:
    WriterLock* _lock;
};

}  // namespace mutex
}  // namespace platform
