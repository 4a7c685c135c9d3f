#pragma once

#include <cstdint>

#include "platform/platform/Semaphore.h"
#include "platform/platform/mutex/BoundedBufferLock.h"
#include "platform/platform/mutex/CriticalSection.h"

namespace platform {
namespace mutex {

// A bounded buffer lock of size places: a semaphore of free places, a
// semaphore of announced elements and a critical section around the buffer.
// Waits are cancellation points. A size above 2147483647 throws
// util::ConverterException.
class BoundedBufferLockImpl final : public BoundedBufferLock {
public:
    explicit BoundedBufferLockImpl(uint64_t size);

    void lockPut() override;
    void unlockPut(bool added) override;
    void lockGet() override;
    void unlockGet(bool removed) override;

private:
    // Destroyed in the reverse order: the section, the elements, the places.
    platform::Semaphore _freePlaces;
    platform::Semaphore _elements;
    CriticalSection _section;
};

}  // namespace mutex
}  // namespace platform
