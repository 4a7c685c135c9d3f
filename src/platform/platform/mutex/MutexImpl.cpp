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
#include <unordered_map>

#include "foundation/debug/assertion.h"
#include "foundation/io/FileDescriptor.h"
#include "foundation/io/PrivateFolder.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/platform/process/Environment.h"
#include "foundation/util/FixedStream.h"
#include "platform/platform/mutex/MutexException.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/platform/thread/StopRequest.h"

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

// The lock file of a mutex name: one of LOCK_FILES, picked by the name's
// 64-bit FNV-1a hash folded to 12 bits, in hex. The same in every build, so
// 32- and 64-bit programs share their locks.
static_assert(MutexImpl::LOCK_FILES == 0x1000, "three hex digits name a lock file");
void lockFileName(const char* name, char (&fileName)[16]) {
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) {
        hash ^= *c;
        hash *= 1099511628211ull;
    }
    hash ^= hash >> 32;
    hash ^= hash >> 16;
    std::snprintf(fileName, sizeof fileName, "%03x.lock",
                  static_cast<unsigned>(hash % MutexImpl::LOCK_FILES));
}

// What the waits below return when the thread's stop request ended them.
constexpr int STOPPED = -1;

// flock, resumed after signals; 0 or the error number.
int lockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The lock file taken for this process, waiting while another process holds
// it unless stop is requested meanwhile; 0, STOPPED or the error number.
int lockFileUnlessStopped(int fd, const thread::StopRequest& stop) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    // flock has no time limit: the ticks end the wait now and then, so that
    // the request is looked at. A request made just before the wait begins is
    // seen at the next tick; the holder's release ends the wait at once.
    const thread::WakeTicks ticks;
    for (;;) {
        if (stop.requested()) return STOPPED;
        if (::flock(fd, LOCK_EX) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// The queue of this process's threads taken, waiting while another thread
// holds it; 0, EOWNERDEAD (taken; its holder ended holding it), STOPPED or
// the error number. With stop given, a thread that finds the queue held
// gives up at once when stop is requested already, and when it was
// requested by the time the queue is handed to it.
int lockQueue(pthread_mutex_t& queue, const thread::StopRequest* stop) {
    if (!stop) return pthread_mutex_lock(&queue);
    const int tried = pthread_mutex_trylock(&queue);
    if (tried != EBUSY) return tried;
    if (stop->requested()) return STOPPED;
    // The holder in this process is a request that ends, or one that waits
    // for the lock file and gives up at its own stop. So the wait needs no
    // time limit: it keeps the waiters in the order they came, which a wait
    // in slices would not (a waiter that comes back goes to the end), and
    // it ends at once when the holder lets go.
    const int error = pthread_mutex_lock(&queue);
    if (error == 0 && stop->requested()) {
        pthread_mutex_unlock(&queue);
        return STOPPED;
    }
    return error;
}

[[noreturn]] void throwStopped() {
    throw WaitStoppedException("The wait for the mutex was given up: its thread was asked to stop.");
}

// A robust recursive mutex: its holder may take it again, and when a thread
// ends holding it, the next locker learns so (EOWNERDEAD) instead of waiting
// for ever. Only an invalid attribute makes it fail, so that is an
// assertion.
void initialiseQueue(pthread_mutex_t& queue) {
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error == 0) error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (error == 0) error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (error == 0) error = pthread_mutex_init(&queue, &attributes);
    pthread_mutexattr_destroy(&attributes);
    ASSERT(error == 0);
}

// The lock that objects take: one per unnamed object, one per lock file in
// this process for named ones. Threads of this process queue on queue; the
// first lock of the holding thread takes the lock file (named only), which
// excludes the other processes, and its last unlock gives it back. depth
// counts the holder's locks through all objects and is changed only by the
// holder.
struct Lock {
    pthread_mutex_t queue;
    io::FileDescriptor file;
    int32_t depth = 0;
    // Named only, kept under the table's mutex: the lock file's path, the
    // process that opened it, and how many objects use it.
    std::string path;
    pid_t process = 0;
    uint32_t users = 0;

    Lock() { initialiseQueue(queue); }
    ~Lock() { pthread_mutex_destroy(&queue); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// The lock files that named mutexes of this process have open, by path, so
// that every object of one lock file in this process shares one descriptor
// (flock excludes descriptors, not processes) and its holder may lock it
// again through any of them. An entry lives while objects use it.
class LockTable {
public:
    static LockTable& instance() {
        // Never destroyed: mutexes of static objects may outlive it.
        static LockTable* table = new LockTable;
        return *table;
    }

    // The lock of the lock file of name, opened when this process has it not
    // open yet; 0 or the error number.
    int acquire(const char* name, Lock*& found) {
        char fileName[16];
        lockFileName(name, fileName);
        const std::string folder = lockFolder();
        const std::string path = folder + "/" + fileName;
        const pid_t self = ::getpid();
        Guard held(_mutex);
        auto at = _locks.find(path);
        // A parent's entry in a process made by fork is the parent's: its
        // descriptor is the parent's open file, which would not exclude it.
        if (at != _locks.end() && at->second->process != self) {
            _locks.erase(at);
            at = _locks.end();
        }
        if (at == _locks.end()) {
            io::FileDescriptor folderFile;
            if (const int error = io::openPrivateFolder(folder, folderFile)) return error;
            io::FileDescriptor file(::openat(folderFile.get(), fileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                             0600));
            if (!file.valid()) return errno;
            Lock* made = new Lock;
            made->file = std::move(file);
            made->path = path;
            made->process = self;
            at = _locks.emplace(path, made).first;
        }
        ++at->second->users;
        found = at->second;
        return 0;
    }

    // An object lets go of lock; the last one closes the lock file, unless
    // the lock is still held (its holder destroyed a locked object, or ended
    // holding it and nobody took it back): then it stays as it is.
    void release(Lock* lock) {
        Guard held(_mutex);
        if (--lock->users > 0) return;
        // Taken at once unless another thread holds it; this thread may hold
        // it already (it destroyed a locked object).
        const int tried = pthread_mutex_trylock(&lock->queue);
        if (tried != 0 && tried != EOWNERDEAD) return;
        if (tried == EOWNERDEAD) {
            // Its holder ended; closing the lock file gives that back too.
            pthread_mutex_consistent(&lock->queue);
            lock->depth = 0;
        }
        const bool stillHeld = lock->depth > 0;
        pthread_mutex_unlock(&lock->queue);
        if (stillHeld) return;
        const auto at = _locks.find(lock->path);
        if (at != _locks.end() && at->second == lock) _locks.erase(at);
        const int error = lock->file.close();
        delete lock;
        ASSERT_AS(error == 0, "false", nullptr);
    }

private:
    LockTable() { pthread_atfork(&LockTable::beforeFork, &LockTable::afterFork, &LockTable::afterFork); }

    // A fork while another thread changes the table would leave the child a
    // table mutex that nobody gives back.
    static void beforeFork() { pthread_mutex_lock(&instance()._mutex); }
    static void afterFork() { pthread_mutex_unlock(&instance()._mutex); }

    class Guard {
    public:
        explicit Guard(pthread_mutex_t& mutex) : _mutex(mutex) { pthread_mutex_lock(&_mutex); }
        ~Guard() { pthread_mutex_unlock(&_mutex); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        pthread_mutex_t& _mutex;
    };

    pthread_mutex_t _mutex = PTHREAD_MUTEX_INITIALIZER;
    std::unordered_map<std::string, Lock*> _locks;
};

}  // namespace

struct MutexImpl::Kernel {
    // Owned by an unnamed object; a named one's comes from the table.
    std::unique_ptr<Lock> own;
    Lock* lock = nullptr;
};

MutexImpl::MutexImpl(const char* name) : _name(name), _kernel(new Kernel), _owner(0), _lockCount(0) {
    if (!_name) {
        _kernel->own.reset(new Lock);
        _kernel->lock = _kernel->own.get();
        return;
    }
    if (const int error = LockTable::instance().acquire(_name, _kernel->lock))
        throwSystemError<MutexException>("Error creating the mutex. ", error);
}

MutexImpl::~MutexImpl() {
    ASSERT(_lockCount == 0);
    if (_kernel->own) {
        // A mutex still held is left as it is; destroying it is undefined.
        if (_lockCount != 0) static_cast<void>(_kernel->own.release());
        return;
    }
    LockTable::instance().release(_kernel->lock);
}

void MutexImpl::lock() {
    Lock& lock = *_kernel->lock;
    const uint32_t caller = platform::thread::currentThreadId();
    // Only a named mutex's holder may keep it for long.
    const thread::StopRequest* stop = _name ? thread::watchedStop() : nullptr;
    int error = lockQueue(lock.queue, stop);
    if (error == STOPPED) throwStopped();
    if (error == EOWNERDEAD) {
        // The holder ended without unlocking. Its locks are void: the lock
        // file goes back and the lock is free again for whoever comes next;
        // this caller is told.
        if (lock.depth > 0 && lock.file.valid()) lockFile(lock.file.get(), LOCK_UN);
        lock.depth = 0;
        if (_owner.load(std::memory_order_relaxed) != caller) {
            _lockCount = 0;
            _owner.store(0, std::memory_order_relaxed);
        }
        pthread_mutex_consistent(&lock.queue);
        pthread_mutex_unlock(&lock.queue);
        throwSystemError<MutexException>("Error locking the mutex: ", EOWNERDEAD);
    }
    if (error != 0) throwSystemError<MutexException>("Error locking the mutex: ", error);
    if (lock.depth == 0 && lock.file.valid()) {
        error = stop ? lockFileUnlessStopped(lock.file.get(), *stop) : lockFile(lock.file.get(), LOCK_EX);
        if (error != 0) {
            pthread_mutex_unlock(&lock.queue);
            if (error == STOPPED) throwStopped();
            throwSystemError<MutexException>("Error locking the mutex: ", error);
        }
    }
    ++lock.depth;
    // Held by another thread's count only when that thread ended holding
    // this object (nobody else can hold it while the caller does).
    if (_owner.load(std::memory_order_relaxed) != caller) _lockCount = 0;
    ++_lockCount;
    _owner.store(caller, std::memory_order_relaxed);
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
    Lock& lock = *_kernel->lock;
    if (--_lockCount == 0) _owner.store(0, std::memory_order_relaxed);
    int fileError = 0;
    if (--lock.depth == 0 && lock.file.valid()) fileError = lockFile(lock.file.get(), LOCK_UN);
    const int error = pthread_mutex_unlock(&lock.queue);
    if (fileError != 0) throwSystemError<MutexException>("Error releasing the mutex: ", fileError);
    if (error != 0) throwSystemError<MutexException>("Error releasing the mutex: ", error);
}

int MutexImpl::handle() { return _kernel->lock->file.get(); }

void checkLockFolder() {
    const std::string folder = lockFolder();
    // Each process would find a relative folder from its own working folder,
    // and servers that share classifiers would not share their locks.
    if (folder.empty() || folder[0] != '/') {
        throw MutexException("The lock folder '" + folder +
                             "' cannot be used: QUARVEL_LOCK_DIR must name it by an absolute path, so that every "
                             "server that shares a classifier folder takes the same lock files.");
    }
    io::FileDescriptor opened;
    if (const int error = io::openPrivateFolder(folder, opened)) {
        throwSystemError<MutexException>("The lock folder '" + folder +
                                             "' cannot be used: it must be a folder of this user that no other user "
                                             "may write to (QUARVEL_LOCK_DIR chooses another). ",
                                         error);
    }
}

}  // namespace mutex
}  // namespace platform
