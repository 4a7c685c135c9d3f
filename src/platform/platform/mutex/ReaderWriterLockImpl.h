#pragma once

#include <memory>

#include "platform/platform/mutex/ReaderWriterLock.h"

namespace platform {
namespace mutex {

// Any number of readers together, or one writer alone.
//
// Readers hold the lock as a group: while a group holds it, arriving readers
// join at once, even with writers waiting (so a thread that holds the read
// side may take it again, and a steady overlap of readers can keep a writer
// waiting). When the last reader of a group leaves, a waiting writer gets the
// lock before any new reader; when a writer leaves, the readers that waited
// meanwhile get it as a group before the next writer. The write side does
// not know its holder: a writer must not ask for either side again.
//
// Waits are cancellation points (ThreadImpl::terminate). Every operation may
// be called from any thread; unlocking a side that the caller does not hold
// is an assertion.
class ReaderWriterLockImpl : public ReaderWriterLock {
public:
    ReaderWriterLockImpl();
    ~ReaderWriterLockImpl() override;

    ReaderWriterLockImpl(const ReaderWriterLockImpl&) = delete;
    ReaderWriterLockImpl& operator=(const ReaderWriterLockImpl&) = delete;

    void readLock() override;
    void readUnlock() override;
    void writeLock() override;
    void writeUnlock() override;

private:
    struct Group;
    std::unique_ptr<Group> _group;
};

}  // namespace mutex
}  // namespace platform
