/*
 * Takes the read side of a lock on construction and gives it back on destruction, where a failure
 * never throws.
 */
#include "platform/platform/mutex/ReaderAutoLock.h"

#include "platform/platform/mutex/ReaderLock.h"
#include "platform/platform/mutex/ReleaseOrAssert.h"

namespace platform {
namespace mutex {

ReaderAutoLock::ReaderAutoLock(ReaderLock* lock) : _lock(lock) { _lock->readLock(); }

ReaderAutoLock::~ReaderAutoLock() { releaseOrAssert(_lock, &ReaderLock::readUnlock); }

}  // namespace mutex
}  // namespace platform
