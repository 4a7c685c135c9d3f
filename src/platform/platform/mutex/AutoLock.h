#pragma once

namespace platform {
namespace mutex {

// Holds a lock for a scope. A lock() that throws leaves nothing to release;
// the destructor unlocks only what was locked. Nothing is caught.
//
//   platform::mutex::AutoLock<platform::mutex::Mutex> guard(&_mutex);
template <class LockT>
class AutoLock {
public:
    explicit AutoLock(LockT* lock) : _locked(false), _lock(lock) {
        _lock->lock();
        _locked = true;
    }
    virtual ~AutoLock() {
        if (_locked) _lock->unlock();
    }

    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    bool _locked;
    LockT* _lock;
};

}  // namespace mutex
}  // namespace platform
