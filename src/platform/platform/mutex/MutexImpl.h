#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/platform/mutex/KernalHandle.h"
#include "platform/platform/mutex/Mutex.h"

namespace platform {
namespace mutex {

// A recursive mutex that knows its owner.
//
// Unnamed (name null): a lock of this process. Named: every MutexImpl made
// with the same name, in this process or any other process of the same user,
// is one lock, and a holder that dies releases it. The name never becomes a
// path: it picks a lock file by its hash inside the user's lock folder
// ($QUARVEL_LOCK_DIR, else /tmp/quarvel-locks-<uid>), which is created 0700
// when missing and must be a folder of that user that nobody else may write
// to. Lock files are never removed.
//
// The owning thread may lock again; each lock needs its own unlock. Unlock
// from any other thread throws MutexException naming both thread ids and
// changes nothing. Destroying a locked mutex is the assertion
// "_lockCount == 0". One named object may be shared by threads.
//
// Errors (MutexException):
//   constructor  "Error creating the mutex. " + system error text
//   lock         "Error locking the mutex: " + system error text
//   unlock       "Error unlocking the mutex. The thread calling unlock() was not the thread that
//                lock()ed the mutex.\nThe thread that locked the mutex has id: <owner>\nThe thread
//                unlocking has id: <caller>", "Error releasing the mutex: " + system error text
class MutexImpl : public Mutex, public KernalHandle {
public:
    // The name's text is not copied: it must outlive the object.
    explicit MutexImpl(const char* name = nullptr);
    ~MutexImpl() override;

    MutexImpl(const MutexImpl&) = delete;
    MutexImpl& operator=(const MutexImpl&) = delete;

    void lock() override;
    void unlock() override;
    // The lock file's descriptor of a named mutex; -1 for an unnamed one.
    int handle() override;

private:
    struct Kernel;

    const char* _name;
    std::unique_ptr<Kernel> _kernel;
    std::atomic<uint32_t> _owner;
    int32_t _lockCount;
};

}  // namespace mutex
}  // namespace platform
