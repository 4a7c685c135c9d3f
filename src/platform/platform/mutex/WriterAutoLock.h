#pragma once

namespace platform {
namespace mutex {

class WriterLock;

// Holds the write side of a lock for a scope (a write transaction keeps one
// in a shared pointer). The destructor never throws: a failed writeUnlock is
// the assertion "false".
class WriterAutoLock {
public:
    explicit WriterAutoLock(WriterLock* lock);
    ~WriterAutoLock();

    WriterAutoLock(const WriterAutoLock&) = delete;
    WriterAutoLock& operator=(const WriterAutoLock&) = delete;

private:
    WriterLock* _lock;
};

}  // namespace mutex
}  // namespace platform
