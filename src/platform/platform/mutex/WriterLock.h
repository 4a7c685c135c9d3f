#pragma once

namespace platform {
namespace mutex {

// The exclusive side of a reader-writer lock.
class WriterLock {
public:
    virtual ~WriterLock() = default;
    virtual void writeLock() = 0;
    virtual void writeUnlock() = 0;
};

}  // namespace mutex
}  // namespace platform
