/*
 * Holds the write side for a scope, either taking it or adopting one already held, and gives it
 * back without throwing.
 */
#include "platform/platform/mutex/WriterAutoLock.h"

#include "platform/platform/mutex/ReleaseOrAssert.h"
#include "platform/platform/mutex/WriterLock.h"

namespace platform {
namespace mutex {

WriterAutoLock::WriterAutoLock(WriterLock* lock) : _lock(lock) { _lock->writeLock(); }

WriterAutoLock::WriterAutoLock(WriterLock* lock, AdoptWriteLock) noexcept : _lock(lock) {}

WriterAutoLock::~WriterAutoLock() { releaseOrAssert(_lock, &WriterLock::writeUnlock); }

}  // namespace mutex
}  // namespace platform
