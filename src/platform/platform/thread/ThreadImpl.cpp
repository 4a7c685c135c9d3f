#include "platform/platform/thread/ThreadImpl.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <type_traits>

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

}  // namespace

ThreadImpl::ThreadImpl(windows::info::OsInfo* osInfo, Runnable* body, const std::string& name)
    : _osInfo(osInfo), _body(body), _thread(0), _threadId(0), _state(CREATED), _name(name), _entry(nullptr) {}

ThreadImpl::~ThreadImpl() { ASSERT(_state == CREATED || _state == DELETED); }

void ThreadImpl::start() { startWith(&ThreadImpl::runBody); }

void ThreadImpl::startWith(Entry entry) {
    ASSERT(_state == CREATED);
    ASSERT(_thread == 0);
    _entry = entry;
    pthread_t thread = 0;
    const int error = pthread_create(&thread, nullptr, &ThreadImpl::threadMain, this);
    if (error != 0) {
        const char* text = strerrordesc_np(error);
        util::FixedStream<2048> message;
        message << "Error creating thread using '_beginthreadex'. errno: " << static_cast<long long>(error)
                << ". doserrno: " << static_cast<unsigned long long>(static_cast<unsigned>(error)) << ". "
                << "strerror: " << (text ? text : "Unknown error") << ". ";
        platform::errorresources::appendSystemError(message, static_cast<uint32_t>(error));
        throw ThreadException(message.c_str());
    }
    _thread = thread;
    _state = STARTED;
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
    _state = DELETED;
}

bool ThreadImpl::join(uint64_t milliseconds) {
    if (isCurrent()) throwThreadError(WAIT_FAILED, EDEADLK);
    if (_state != STARTED) return false;
    const uint32_t limit = util::narrowCast<uint32_t>(milliseconds);
    const int error = limit == INFINITE_WAIT ? pthread_join(_thread, nullptr) : joinWithin(_thread, limit);
    if (error == EBUSY || error == ETIMEDOUT) return false;
    if (error != 0) throwThreadError(WAIT_FAILED, error);
    _state = DELETED;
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
    _state = DELETED;
}

bool ThreadImpl::isCurrent() {
    const uint32_t id = currentThreadId();
    ASSERT(id);
    return id == _threadId.load(std::memory_order_acquire);
}

}  // namespace thread
}  // namespace platform
