/*
 * A put or get first takes a count from its own semaphore and then the section; its unlock leaves
 * the section before releasing one count, either to the other side or back to its own semaphore.
 */
#include "platform/platform/mutex/BoundedBufferLockImpl.h"

namespace platform {
namespace mutex {

BoundedBufferLockImpl::BoundedBufferLockImpl(uint64_t size)
    : _freePlaces(size, "Non shared semaphore"), _elements(0, "Non shared semaphore") {}

void BoundedBufferLockImpl::lockPut() {
    _freePlaces.wait();
    _section.lock();
}

void BoundedBufferLockImpl::unlockPut(bool added) {
    _section.unlock();
    (added ? _elements : _freePlaces).release(1);
}

void BoundedBufferLockImpl::lockGet() {
    _elements.wait();
    _section.lock();
}

void BoundedBufferLockImpl::unlockGet(bool removed) {
    _section.unlock();
    (removed ? _freePlaces : _elements).release(1);
}

}  // namespace mutex
}  // namespace platform
