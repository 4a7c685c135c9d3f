#pragma once

namespace platform {
namespace mutex {

class ReaderLock;

// Holds the read side of a lock for a scope. The destructor never throws: a
// failed readUnlock is the assertion "false".
class ReaderAutoLock {
public:
    explicit ReaderAutoLock(ReaderLock* lock);
    ~ReaderAutoLock();

    ReaderAutoLock(const ReaderAutoLock&) = delete;
    ReaderAutoLock& operator=(const ReaderAutoLock&) = delete;

private:
    ReaderLock* _lock;
};

}  // namespace mutex
}  // namespace platform
