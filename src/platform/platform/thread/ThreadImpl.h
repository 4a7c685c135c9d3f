#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform/thread/Thread.h"
#include "platform/platform/thread/ThreadException.h"

namespace windows {
namespace info {
class OsInfo;
}
}  // namespace windows

namespace platform {
namespace thread {

class Runnable;

// A thread of the operating system around a body (not owned).
//
// States: CREATED until start, STARTED while it may run, DELETED once a join
// completed or terminate ended it (FINISHED only between the two steps of a
// join). Delete it only in CREATED or DELETED (assertion
// "_state == CREATED || _state == DELETED"); the destructor neither waits for
// nor ends the thread.
//
// The new thread records its id before its body runs, so the body may ask
// isCurrent() as its first action. No lock is held: one controlling thread
// calls start, join, terminate and the destructor; isCurrent is safe from any
// thread.
//
// Errors are ThreadException with the texts of the system:
//   start        "Error creating thread using '_beginthreadex'. errno: ..."
//   join         "WaitForSingleObject failed while waiting for a thread. " + system error text
//                (a thread that joins itself gets the deadlock error number)
//   terminate    "TerminateThread failed. Thread: <id>. " + system error text,
//                "CloseHandle failed while after callling TerminateThread. " + system error text
class ThreadImpl : public Thread {
public:
    enum State : uint32_t { CREATED = 0, STARTED = 1, FINISHED = 2, DELETED = 3 };

    // osInfo may be null; the body must outlive the thread.
    ThreadImpl(windows::info::OsInfo* osInfo, Runnable* body, const std::string& name);
    ~ThreadImpl() override;

    ThreadImpl(const ThreadImpl&) = delete;
    ThreadImpl& operator=(const ThreadImpl&) = delete;

    // Assertions "_state == CREATED" and "_thread == 0".
    void start() override;
    void setName(const std::string& name) override;
    const std::string& getName() const override;
    bool join(uint64_t milliseconds) override;
    void join() override;
    // Assertion "_state == STARTED". Cancels the thread and joins it: the
    // thread ends at its next cancellation point (a blocking system call such
    // as read or accept, or a wait of an event, a semaphore, the bounded
    // buffer lock or a reader-writer lock), unwinding its stack so that scope
    // guards run. A body that never reaches one is waited for. Every
    // catch (...) on a thread that may be terminated calls
    // rethrowIfTerminating() first (Termination.h).
    void terminate() override;
    bool isCurrent() override;

    State state() const { return _state; }

    // The error start() raises when the system cannot make a thread, error
    // being the system's error number.
    static ThreadException startFailure(int error);

protected:
    // What runs on the new thread, given the thread object. The thread's id
    // is already recorded when it is called.
    using Entry = void (*)(ThreadImpl& thread);

    // start() with another entry: the same assertions, states and failure
    // text. For variants that guard the body (the logging thread).
    void startWith(Entry entry);
    // The plain entry: runs the body and lets everything pass.
    static void runBody(ThreadImpl& thread);

    Runnable* body() const { return _body; }
    windows::info::OsInfo* osInfo() const { return _osInfo; }

private:
    static void* threadMain(void* p);
    // A join completed: DELETED, and the stack goes back to the pool.
    void joined();

    windows::info::OsInfo* _osInfo;
    Runnable* _body;
    // The pthread_t of the started thread; 0 until then.
    unsigned long _thread;
    std::atomic<uint32_t> _threadId;
    State _state;
    std::string _name;
    Entry _entry;
    // The stack the thread runs on, from the pool of stacks (null when the
    // system's own); given back once the thread is joined.
    void* _stack;
};

}  // namespace thread
}  // namespace platform
