#pragma once

namespace platform {
namespace mutex {

// Coordinates producers and consumers of a bounded buffer kept elsewhere.
//
//   producer: lockPut(); add to the buffer; unlockPut(added)
//   consumer: lockGet(); take from the buffer; unlockGet(removed)
//
// lockPut waits for a free place and lockGet for an announced element before
// either takes the buffer's lock, so a blocked caller never holds it. Every
// lock call must be followed by its unlock call (use a scope guard).
class BoundedBufferLock {
public:
    virtual ~BoundedBufferLock() = default;
    virtual void lockPut() = 0;
    // added: an element was added (it becomes available to lockGet); false
    // gives the place back.
    virtual void unlockPut(bool added) = 0;
    virtual void lockGet() = 0;
    // removed: an element was taken (its place becomes free); false announces
    // the element again.
    virtual void unlockGet(bool removed) = 0;
};

}  // namespace mutex
}  // namespace platform
