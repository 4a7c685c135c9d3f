#include "platform/platform/mutex/MutexImpl.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/debug/assertion.h"
#include "foundation/io/FileDescriptor.h"
#include "foundation/io/PrivateFolder.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/platform/process/Environment.h"
#include "foundation/util/FixedStream.h"
#include "platform/platform/mutex/MutexException.h"
#include "platform/platform/thread/CurrentThread.h"

namespace platform {
namespace mutex {
namespace {

using platform::errorresources::throwSystemError;

// The folder of the lock files of named mutexes.
std::string lockFolder() {
    if (const char* configured = process::environmentValue("QUARVEL_LOCK_DIR")) return configured;
    char folder[64];
    std::snprintf(folder, sizeof folder, "/tmp/quarvel-locks-%u", static_cast<unsigned>(::geteuid()));
    return folder;
}

// The lock file of a mutex name: its 64-bit FNV-1a hash in hex. The same in
// every build, so 32- and 64-bit programs share their locks.
void lockFileName(const char* name, char (&fileName)[32]) {
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) {
        hash ^= *c;
        hash *= 1099511628211ull;
    }
    std::snprintf(fileName, sizeof fileName, "%016llx.lock", static_cast<unsigned long long>(hash));
}

// 0 or the error number.
int openLockFile(const char* name, io::FileDescriptor& file) {
    io::FileDescriptor folder;
    if (const int error = io::openPrivateFolder(lockFolder(), folder)) return error;
    char fileName[32];
    lockFileName(name, fileName);
    file = io::FileDescriptor(::openat(folder.get(), fileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    return file.valid() ? 0 : errno;
}

// flock, resumed after signals; 0 or the error number.
int lockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

struct MutexImpl::Kernel {
    // Threads of this process queue here; the lock file (named mutexes only)
    // is taken by the first lock of the holder and given back by its last
    // unlock, so it excludes the other objects and processes of that name.
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    io::FileDescriptor lockFile;
};

MutexImpl::MutexImpl(const char* name) : _name(name), _kernel(new Kernel), _owner(0), _lockCount(0) {
    if (_name) {
        if (const int error = openLockFile(_name, _kernel->lockFile))
            throwSystemError<MutexException>("Error creating the mutex. ", error);
    }
}

MutexImpl::~MutexImpl() {
    ASSERT(_lockCount == 0);
    // A mutex still held is left as it is; destroying it is undefined.
    if (_lockCount == 0) pthread_mutex_destroy(&_kernel->mutex);
    const int error = _kernel->lockFile.close();
    ASSERT_AS(error == 0, "false", nullptr);
}

void MutexImpl::lock() {
    int error = pthread_mutex_lock(&_kernel->mutex);
    if (error != 0) throwSystemError<MutexException>("Error locking the mutex: ", error);
    if (_lockCount == 0 && _kernel->lockFile.valid()) {
        error = lockFile(_kernel->lockFile.get(), LOCK_EX);
        if (error != 0) {
            pthread_mutex_unlock(&_kernel->mutex);
            throwSystemError<MutexException>("Error locking the mutex: ", error);
        }
    }
    ++_lockCount;
    _owner.store(platform::thread::currentThreadId(), std::memory_order_relaxed);
}

void MutexImpl::unlock() {
    const uint32_t caller = platform::thread::currentThreadId();
    // Only the holder writes the owner, so another thread never reads its
    // own id here.
    const uint32_t owner = _owner.load(std::memory_order_relaxed);
    if (owner != caller) {
        util::FixedStream<4096> message;
        message << "Error unlocking the mutex. The thread calling unlock() was not the thread that lock()ed the "
                   "mutex.\nThe thread that locked the mutex has id: "
                << owner << "\nThe thread unlocking has id: " << caller;
        throw MutexException(message.c_str());
    }
    int fileError = 0;
    if (--_lockCount == 0) {
        _owner.store(0, std::memory_order_relaxed);
        if (_kernel->lockFile.valid()) fileError = lockFile(_kernel->lockFile.get(), LOCK_UN);
    }
    const int error = pthread_mutex_unlock(&_kernel->mutex);
    if (fileError != 0) throwSystemError<MutexException>("Error releasing the mutex: ", fileError);
    if (error != 0) throwSystemError<MutexException>("Error releasing the mutex: ", error);
}

int MutexImpl::handle() { return _kernel->lockFile.get(); }

}  // namespace mutex
}  // namespace platform
