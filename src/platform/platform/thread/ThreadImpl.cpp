#include "platform/platform/thread/ThreadImpl.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/debug/assertion.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/Helpers.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/platform/thread/Runnable.h"
#include "platform/platform/thread/ThreadException.h"

// The ThreadSanitizer runtime follows pthread_timedjoin_np but not
// pthread_clockjoin_np; a join it does not see is reported as a leaked
// thread and as races on everything the thread wrote.
#if defined(__SANITIZE_THREAD__)
#define QUARVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARVEL_THREAD_SANITIZER 1
#endif
#endif

namespace platform {
namespace thread {
namespace {

static_assert(std::is_same_v<pthread_t, unsigned long>, "ThreadImpl keeps a pthread_t in an unsigned long");

constexpr uint32_t INFINITE_WAIT = 4294967295u;

const char WAIT_FAILED[] = "WaitForSingleObject failed while waiting for a thread. ";

[[noreturn]] void throwThreadError(std::string_view context, int error) {
    platform::errorresources::throwSystemError<ThreadException, 2048>(context, error);
}

[[noreturn]] void throwTerminateError(unsigned long thread, int error) {
    util::FixedStream<2048> context;
    context << "TerminateThread failed. Thread: " << reinterpret_cast<const void*>(thread) << ". ";
    throwThreadError(std::string_view(context.c_str(), context.size()), error);
}

timespec deadlineAfter(clockid_t clock, uint32_t milliseconds) {
    timespec deadline{};
    clock_gettime(clock, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// 0 once joined; EBUSY or ETIMEDOUT while the thread still runs; else the
// error number.
int joinWithin(pthread_t thread, uint32_t milliseconds) {
    if (milliseconds == 0) return pthread_tryjoin_np(thread, nullptr);
#ifdef QUARVEL_THREAD_SANITIZER
    const timespec deadline = deadlineAfter(CLOCK_REALTIME, milliseconds);
    return pthread_timedjoin_np(thread, nullptr, &deadline);
#else
    const timespec deadline = deadlineAfter(CLOCK_MONOTONIC, milliseconds);
    return pthread_clockjoin_np(thread, nullptr, CLOCK_MONOTONIC, &deadline);
#endif
}

// Stacks of joined threads, kept for the next ones. A thread whose stack the
// system made gives back its unused pages when it ends and, beyond a small
// cache, unmaps the stack when it is joined; both make every core drop the
// process's address translations, and a server starts a thread for every
// connection. A kept stack has the system's default size, with a guard page
// below it. At most KEPT_BYTES of address space are kept (less in 32-bit
// processes, whose address space is small).
class StackPool {
public:
    static constexpr std::size_t KEPT_BYTES = sizeof(void*) == 8 ? std::size_t(512) << 20 : std::size_t(64) << 20;

    StackPool() : _page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))), _size(defaultSize()) {}

    // A stack's block (the guard page first), or null when none can be made.
    void* take() {
        {
            std::lock_guard<std::mutex> held(_mutex);
            if (!_free.empty()) {
                void* block = _free.back();
                _free.pop_back();
                return block;
            }
        }
        void* block = mmap(nullptr, _page + _size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                           -1, 0);
        if (block == MAP_FAILED) return nullptr;
        if (mprotect(block, _page, PROT_NONE) != 0) {
            munmap(block, _page + _size);
            return nullptr;
        }
        return block;
    }

    // Only once the thread that ran on it is joined.
    void give(void* block) {
        {
            std::lock_guard<std::mutex> held(_mutex);
            if ((_free.size() + 1) * (_page + _size) <= KEPT_BYTES) {
                _free.push_back(block);
                return;
            }
        }
        munmap(block, _page + _size);
    }

    void* stackOf(void* block) const { return static_cast<char*>(block) + _page; }
    std::size_t size() const { return _size; }

private:
    static std::size_t defaultSize() {
        std::size_t size = 8u << 20;
        pthread_attr_t defaults;
        if (pthread_getattr_default_np(&defaults) == 0) {
            pthread_attr_getstacksize(&defaults, &size);
            pthread_attr_destroy(&defaults);
        }
        return size;
    }

    std::mutex _mutex;
    std::vector<void*> _free;
    const std::size_t _page;
    const std::size_t _size;
};

// Never destroyed: threads may be joined while the process ends.
StackPool& stackPool() {
    static StackPool* pool = new StackPool;
    return *pool;
}

// Starts a thread on a stack of the pool (on one of the system's when the
// pool has none to give); stack receives the pool's block or null.
int createThread(pthread_t* thread, void* (*entry)(void*), void* argument, void** stack) {
    *stack = nullptr;
    void* block = stackPool().take();
    pthread_attr_t attributes;
    if (!block || pthread_attr_init(&attributes) != 0) {
        if (block) stackPool().give(block);
        return pthread_create(thread, nullptr, entry, argument);
    }
    int error = pthread_attr_setstack(&attributes, stackPool().stackOf(block), stackPool().size());
    if (error == 0) error = pthread_create(thread, &attributes, entry, argument);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        stackPool().give(block);
        return error;
    }
    *stack = block;
    return 0;
}

}  // namespace

ThreadImpl::ThreadImpl(windows::info::OsInfo* osInfo, Runnable* body, const std::string& name)
    : _osInfo(osInfo), _body(body), _thread(0), _threadId(0), _state(CREATED), _name(name), _entry(nullptr), _stack(nullptr) {}

ThreadImpl::~ThreadImpl() { ASSERT(_state == CREATED || _state == DELETED); }

void ThreadImpl::start() { startWith(&ThreadImpl::runBody); }

void ThreadImpl::startWith(Entry entry) {
    ASSERT(_state == CREATED);
    ASSERT(_thread == 0);
    _entry = entry;
    pthread_t thread = 0;
    const int error = createThread(&thread, &ThreadImpl::threadMain, this, &_stack);
    if (error != 0) throw startFailure(error);
    _thread = thread;
    _state = STARTED;
}

ThreadException ThreadImpl::startFailure(int error) {
    const char* text = strerrordesc_np(error);
    util::FixedStream<2048> message;
    message << "Error creating thread using '_beginthreadex'. errno: " << static_cast<long long>(error)
            << ". doserrno: " << static_cast<unsigned long long>(static_cast<unsigned>(error)) << ". "
            << "strerror: " << (text ? text : "Unknown error") << ". ";
    platform::errorresources::appendSystemError(message, static_cast<uint32_t>(error));
    return ThreadException(message.c_str());
}

void* ThreadImpl::threadMain(void* p) {
    ASSERT(p);
    ThreadImpl& thread = *static_cast<ThreadImpl*>(p);
    thread._threadId.store(currentThreadId(), std::memory_order_release);
    thread._entry(thread);
    return nullptr;
}

void ThreadImpl::runBody(ThreadImpl& thread) { thread._body->run(); }

void ThreadImpl::setName(const std::string& name) {
    if (&name != &_name) _name = name;
}

const std::string& ThreadImpl::getName() const { return _name; }

// Waiting for oneself would never end. The thread itself is tested first: it
// must not read the state that its controlling thread writes.
void ThreadImpl::join() {
    if (isCurrent()) throwThreadError(WAIT_FAILED, EDEADLK);
    if (_state != STARTED) return;
    const int error = pthread_join(_thread, nullptr);
    if (error != 0) throwThreadError(WAIT_FAILED, error);
    // Joining has given back everything the thread held: there is no handle
    // left to close, so FINISHED passes at once.
    joined();
}

void ThreadImpl::joined() {
    _state = DELETED;
    if (_stack) stackPool().give(_stack);
    _stack = nullptr;
}

bool ThreadImpl::join(uint64_t milliseconds) {
    if (isCurrent()) throwThreadError(WAIT_FAILED, EDEADLK);
    if (_state != STARTED) return false;
    const uint32_t limit = util::narrowCast<uint32_t>(milliseconds);
    const int error = limit == INFINITE_WAIT ? pthread_join(_thread, nullptr) : joinWithin(_thread, limit);
    if (error == EBUSY || error == ETIMEDOUT) return false;
    if (error != 0) throwThreadError(WAIT_FAILED, error);
    joined();
    return true;
}

void ThreadImpl::terminate() {
    if (isCurrent()) throwTerminateError(pthread_self(), EDEADLK);
    ASSERT(_state == STARTED);
    // A thread that has ended already is only joined.
    int error = pthread_cancel(_thread);
    if (error != 0 && error != ESRCH) throwTerminateError(_thread, error);
    error = pthread_join(_thread, nullptr);
    if (error != 0) throwThreadError("CloseHandle failed while after callling TerminateThread. ", error);
    joined();
}

bool ThreadImpl::isCurrent() {
    const uint32_t id = currentThreadId();
    ASSERT(id);
    return id == _threadId.load(std::memory_order_acquire);
}

}  // namespace thread
}  // namespace platform
