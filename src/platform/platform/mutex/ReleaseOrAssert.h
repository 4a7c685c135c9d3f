#pragma once

#include "foundation/debug/assertion.h"

namespace platform {
namespace mutex {

// Gives back one side of a lock from a destructor, which must not throw: an
// exception from the release is reported as the assertion "false". Releasing
// waits for nothing, so the unwinding of a cancelled thread never starts here.
template <class Lock>
void releaseOrAssert(Lock* lock, void (Lock::*release)()) noexcept {
    try {
        (lock->*release)();
    } catch (...) {
        debug::assertionFailed("false", __FILE__, __LINE__);
    }
}

}  // namespace mutex
}  // namespace platform
