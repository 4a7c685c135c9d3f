#pragma once

namespace platform {
namespace mutex {

// The shared side of a reader-writer lock.
class ReaderLock {
public:
    virtual ~ReaderLock() = default;
    virtual void readLock() = 0;
    virtual void readUnlock() = 0;
};

}  // namespace mutex
}  // namespace platform
