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
// Unnamed (name null): a lock of this object alone. Named: a lock of the
// system, shared by every MutexImpl made with a name of the same lock file,
// in this process or any other process of the same user, and a holder that
// dies releases it. The name never becomes a path: its hash picks one of
// LOCK_FILES lock files inside the user's lock folder ($QUARVEL_LOCK_DIR,
// else /tmp/quarvel-locks-<uid>), which is created 0700 when missing and
// must be a folder of that user that nobody else may write to. So the lock
// files stay few whatever the names, and names that share a lock file
// (rarely) only wait for each other. Lock files are never removed.
//
// The owning thread may lock again, also through another object of the
// same name (or lock file): the lock is the system's one object, not this
// object's. Each lock needs its own unlock on the object that took it.
// Unlock from any other thread throws MutexException naming both thread ids
// and changes nothing. A thread that ends holding the lock abandons it: the
// next lock() takes it back, makes it free again and throws MutexException
// (the system text of EOWNERDEAD); locks after that work as usual.
// Destroying a locked mutex is the assertion "_lockCount == 0" (the lock
// stays held). One object may be shared by threads.
//
// A process made by fork makes its own objects: it shares the lock files
// that its parent had open at the fork, and its new objects open their own.
//
// A named mutex may be held for as long as its holder's work lasts, in
// another process too. A thread that watches a stop request
// (platform::thread::WatchedStop) and has to wait for one gives up without
// the lock and throws WaitStoppedException: at once when the request has
// come already; else within StopRequest::LATENCY ms of it while another
// process holds the mutex, and when the thread of this process that holds
// it lets go (a holder that watches a stop too ends its work, or gives up its
// own wait for another process). A lock that is free is taken whatever the
// request says, and every wait still ends at once when the holder lets go.
// Unnamed mutexes guard short work and never look at stop requests.
//
// Errors (MutexException):
//   constructor  "Error creating the mutex. " + system error text
//   lock         "Error locking the mutex: " + system error text;
//                WaitStoppedException "The wait for the mutex was given up:
//                its thread was asked to stop."
//   unlock       "Error unlocking the mutex. The thread calling unlock() was not the thread that
//                lock()ed the mutex.\nThe thread that locked the mutex has id: <owner>\nThe thread
//                unlocking has id: <caller>", "Error releasing the mutex: " + system error text
class MutexImpl : public Mutex, public KernalHandle {
public:
    // How many lock files the names of named mutexes share.
    static constexpr uint32_t LOCK_FILES = 4096;

    // The name's text is not copied: it must outlive the object.
    explicit MutexImpl(const char* name = nullptr);
    ~MutexImpl() override;

    MutexImpl(const MutexImpl&) = delete;
    MutexImpl& operator=(const MutexImpl&) = delete;

    void lock() override;
    void unlock() override;
    // The lock file's descriptor of a named mutex (shared by the objects of
    // its lock file in this process); -1 for an unnamed one.
    int handle() override;

private:
    struct Kernel;

    const char* _name;
    std::unique_ptr<Kernel> _kernel;
    std::atomic<uint32_t> _owner;
    int32_t _lockCount;
};

// Whether named mutexes can be made: opens the lock folder, making it when
// it is missing. Throws MutexException ("The lock folder '<folder>' cannot be
// used: it must be a folder of this user that no other user may write to
// (QUARVEL_LOCK_DIR chooses another). " + system error text) when it cannot
// be made or opened, is no folder, belongs to another user, or others may
// write to it; every named mutex would then fail to be made. A relative
// QUARVEL_LOCK_DIR is refused too ("The lock folder '<folder>' cannot be
// used: QUARVEL_LOCK_DIR must name it by an absolute path, ..."): every
// process would find it from its own working folder.
void checkLockFolder();

}  // namespace mutex
}  // namespace platform
