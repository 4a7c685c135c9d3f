/*
 * Exercises ThreadImpl and its relatives through a thread's states: a thread is CREATED until
 * start, STARTED while its body may run, and DELETED once a join or terminate has collected it.
 * Most cases hand a Body to ThreadImpl and hold it at a known point with a Gate from the test
 * support, so join limits, terminate and the state checks all meet a predictable thread. Other
 * cases check the ThreadException texts for self-joins and refused starts, the
 * rethrowIfTerminating rule for catch-all handlers, InheritableThreadImpl as its own body, and the
 * assertions raised by calls made in the wrong state.
 */
#include "platform/platform/thread/ThreadImpl.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/Helpers.h"
#include "platform/platform/Semaphore.h"
#include "platform/platform/event/EventImpl.h"
#include "platform/platform/mutex/BoundedBufferLockImpl.h"
#include "platform/platform/mutex/ReaderWriterLockImpl.h"
#include "platform/platform/thread/InheritableThreadImpl.h"
#include "platform/platform/thread/Runnable.h"
#include "platform/platform/thread/Termination.h"
#include "platform/platform/thread/ThreadException.h"
#include "platform/platform/thread/ThreadFactoryImpl.h"
#include "platform/windows/info/OsInfoImpl.h"
#include "support/CapturedAssertions.h"
#include "support/Sanitizers.h"

namespace {

using platform::thread::Thread;
using platform::thread::ThreadException;
using platform::thread::ThreadImpl;
using platformtest::Gate;
using platformtest::Body;

// Prefix of the ThreadException text from a failing join; the self-join cases expect it followed
// directly by the system text for EDEADLK.
const std::string WAIT_FAILED = "WaitForSingleObject failed while waiting for a thread. ";

// Each case puts a thread in one state and checks what a limited join returns and which state it
// leaves. For example, in "running, limit passes" the body waits on a shut gate, so join(30) times
// out, returns false and the state stays STARTED.
TEST(Thread, TimedJoinFollowsTheThreadsState) {
    struct Case {
        const char* what;
        bool start;
        bool letEnd;  // the body may end before the join
        // Milliseconds to wait: 0 checks without waiting, and 4294967295, the largest value the
        // join accepts, is the case named as waiting without a limit.
        uint64_t limit;
        bool joined;
    };
    const Case cases[] = {
        {"never started, no wait", false, false, 0, false},
        {"never started, with a wait", false, false, 100, false},
        {"running, no wait", true, false, 0, false},
        {"running, limit passes", true, false, 30, false},
        {"ends within the limit", true, true, 20000, true},
        {"ends, waited for without a limit", true, true, 4294967295u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate end;
        Body body([&] { end.wait(); });
        ThreadImpl thread(nullptr, &body, "");
        if (c.start) thread.start();
        if (c.letEnd) end.open();
        EXPECT_EQ(c.joined, thread.join(c.limit));
        // A successful join leaves DELETED; otherwise the thread keeps the state start gave it,
        // STARTED if it was started and CREATED if not.
        EXPECT_EQ(c.joined ? ThreadImpl::DELETED : c.start ? ThreadImpl::STARTED : ThreadImpl::CREATED,
                  thread.state());
        // Opens the gate for the cases that kept it shut, so the unlimited join below can return
        // instead of waiting on a body that never ends.
        end.open();
        thread.join();
        EXPECT_NE(ThreadImpl::STARTED, thread.state());
        // Once the thread has been collected, or was never started, a join with no wait has
        // nothing to wait for and returns false.
        EXPECT_FALSE(thread.join(0));
    }
}

// Limits above 32 bits fail in the conversion before any wait: the ConverterException leaves the
// thread STARTED with its body still waiting. static_cast<uint64_t>(-1) is 18446744073709551615,
// the largest 64-bit value, and 4294967296 is the smallest value that no longer fits.
TEST(Thread, LimitBeyondThirtyTwoBitsIsRefusedBeforeAnyWait) {
    Gate end;
    Body body([&] { end.wait(); });
    ThreadImpl thread(nullptr, &body, "");
    thread.start();
    for (uint64_t limit : {uint64_t{4294967296u}, static_cast<uint64_t>(-1)}) {
        try {
            thread.join(limit);
            ADD_FAILURE() << "no exception for " << limit;
        } catch (const util::ConverterException& e) {
            EXPECT_EQ("Conversion failed. The supplied number, " + std::to_string(limit) +
                          ", is larger than the max value, 4294967295 of the destination type.",
                      e.what());
        }
        EXPECT_EQ(ThreadImpl::STARTED, thread.state());
    }
    end.open();
    thread.join();
    EXPECT_EQ(ThreadImpl::DELETED, thread.state());
}

// The body calls join, a limited join and terminate on its own ThreadImpl, and each call is
// expected to raise a ThreadException carrying the EDEADLK text. The exceptions are caught inside
// the body, so the outer join ends normally and the texts can be checked afterwards.
TEST(Thread, JoiningOrTerminatingItselfIsAnError) {
    ThreadImpl* self = nullptr;
    std::string joined, joinedWithLimit, terminated;
    Body body([&] {
        try {
            self->join();
        } catch (const ThreadException& e) {
            joined = e.what();
        }
        try {
            self->join(10);
        } catch (const ThreadException& e) {
            joinedWithLimit = e.what();
        }
        try {
            self->terminate();
        } catch (const ThreadException& e) {
            terminated = e.what();
        }
    });
    ThreadImpl thread(nullptr, &body, "");
    // self is set before start, so the body never reads the null pointer.
    self = &thread;
    thread.start();
    thread.join();
    const std::string deadlock = platform::errorresources::systemErrorText(EDEADLK);
    EXPECT_EQ(WAIT_FAILED + deadlock, joined);
    EXPECT_EQ(WAIT_FAILED + deadlock, joinedWithLimit);
    // The terminate text begins with a fixed prefix and then a thread identifier that varies, so
    // only its start and the deadlock suffix are checked.
    EXPECT_EQ(0u, terminated.find("TerminateThread failed. Thread: ")) << terminated;
    EXPECT_NE(std::string::npos, terminated.find(". " + deadlock)) << terminated;
}

// Each cycle checks that isCurrent is already true in the body's first statement, which may run
// before start has returned on the test's thread. Two hundred cycles give that race many chances
// to show.
TEST(Thread, BodyKnowsItsThreadFromItsFirstAction) {
    platform::thread::ThreadFactoryImpl factory(nullptr);
    for (int cycle = 0; cycle < 200; ++cycle) {
        Thread* thread = nullptr;
        bool current = false;
        Body body([&] { current = thread->isCurrent(); });
        std::unique_ptr<Thread> made(factory.create(&body));
        // thread is set before start, and the body can only run after start, so the body's capture
        // by reference always sees the created object.
        thread = made.get();
        EXPECT_EQ("", thread->getName());
        thread->start();
        // On the caller's thread isCurrent is false, even while the body may still be running.
        EXPECT_FALSE(thread->isCurrent());
        thread->join();
        ASSERT_TRUE(current) << "cycle " << cycle;
    }
}

// Each body blocks in a different cancellation point; terminate ends it, and
// the object it waited on still works for others afterwards.
TEST(Thread, TerminateEndsABlockedThreadAndLeavesItsLockUsable) {
    struct Case {
        const char* what;
        std::function<void()> before;  // on the test's thread, before the start
        std::function<void()> block;   // in the body
        std::function<void()> after;   // on the test's thread: must complete
    };
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    platform::event::EventImpl event;
    platform::Semaphore semaphore(0, "Non shared semaphore");
    platform::mutex::BoundedBufferLockImpl buffer(1);
    platform::mutex::ReaderWriterLockImpl readWrite;
    // In every case the body blocks in a wait on a shared object and is then terminated, and after
    // must still be able to use that same object. The read case blocks on the empty pipe and needs
    // no follow-up, while the event and semaphore cases signal and then wait, which only returns
    // if the terminated waiter gave up its claim.
    const Case cases[] = {
        {"read", [] {}, [&] { char c; static_cast<void>(::read(pipeEnds[0], &c, 1)); }, [] {}},
        {"event", [] {}, [&] { event.wait(); }, [&] { event.set(); event.wait(); }},
        {"semaphore", [] {}, [&] { semaphore.wait(); }, [&] { semaphore.release(1); semaphore.wait(); }},
        {"buffer", [] {}, [&] { buffer.lockGet(); },
         [&] {
             // A full put and get on the buffer the body was waiting in must both run to the end.
             buffer.lockPut();
             buffer.unlockPut(true);
             buffer.lockGet();
             buffer.unlockGet(true);
         }},
        {"writer behind a reader", [&] { readWrite.readLock(); }, [&] { readWrite.writeLock(); },
         [&] {
             // Releases the read lock taken in before, then checks that a reader and a writer can
             // still take the lock after the waiting writer was terminated.
             readWrite.readUnlock();
             readWrite.readLock();
             readWrite.readUnlock();
             readWrite.writeLock();
             readWrite.writeUnlock();
         }},
        {"reader behind a writer", [&] { readWrite.writeLock(); }, [&] { readWrite.readLock(); },
         [&] {
             // Mirrors the case above: drops the writer held since before, then takes the lock
             // both ways after the waiting reader was terminated.
             readWrite.writeUnlock();
             readWrite.writeLock();
             readWrite.writeUnlock();
             readWrite.readLock();
             readWrite.readUnlock();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate blocking;
        bool returned = false;
        Body body([&] {
            blocking.open();
            c.block();
            returned = true;
        });
        ThreadImpl thread(nullptr, &body, "");
        // before runs on the test's thread ahead of start, so the lock is already held when the
        // body reaches its wait.
        c.before();
        thread.start();
        // Waits until the body has opened the gate on the line before its blocking call, so
        // terminate arrives at that call or within it.
        ASSERT_TRUE(blocking.wait());
        thread.terminate();
        EXPECT_EQ(ThreadImpl::DELETED, thread.state());
        // returned stays false because the body ends inside block and the line after it never
        // runs.
        EXPECT_FALSE(returned);
        // after runs on a thread of its own, and completes judges from its future whether it
        // finished.
        auto after = std::async(std::launch::async, c.after);
        ASSERT_TRUE(platformtest::completes(after));
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// Terminating a thread whose body has already returned ends in DELETED, the same state a join
// leaves.
TEST(Thread, TerminateOfAThreadThatHasEndedJoinsIt) {
    Gate done;
    Body body([&] { done.open(); });
    ThreadImpl thread(nullptr, &body, "");
    thread.start();
    ASSERT_TRUE(done.wait());
    thread.terminate();
    EXPECT_EQ(ThreadImpl::DELETED, thread.state());
}

// A handler that catches everything on a thread that is terminated passes
// the termination on: the thread ends, its scope guards run and the rest of
// the handler does not.
TEST(Thread, ACatchAllHandlerPassesTheTerminationOn) {
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    Gate blocking;
    bool handled = false;
    bool unwound = false;
    Body body([&] {
        // The guard's destructor runs only when the body's frame is unwound, so unwound being true
        // shows the termination passed through this frame.
        struct Unwound {
            bool& flag;
            ~Unwound() { flag = true; }
        } guard{unwound};
        try {
            blocking.open();
            char c;
            static_cast<void>(::read(pipeEnds[0], &c, 1));
        } catch (...) {
            // Rethrows when the exception in hand is the termination, so handled stays false; any
            // other exception falls through to the next line.
            platform::thread::rethrowIfTerminating();
            handled = true;
        }
    });
    ThreadImpl thread(nullptr, &body, "");
    thread.start();
    ASSERT_TRUE(blocking.wait());
    thread.terminate();
    EXPECT_EQ(ThreadImpl::DELETED, thread.state());
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(handled);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// Any other exception stays in the handler's hands, the same object.
TEST(Thread, ACatchAllHandlerKeepsEveryOtherException) {
    struct Case {
        const char* what;
        std::function<void()> raise;
    };
    // Covers a standard exception, one of the library's own types, and a value that is not a
    // class, since a catch-all can see all three.
    const Case cases[] = {
        {"a std exception", [] { throw std::runtime_error("std"); }},
        {"an exception of ours", [] { throw ThreadException("ours"); }},
        {"not a class", [] { throw 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool handled = false;
        try {
            c.raise();
        } catch (...) {
            // Taken before the call, so the check below can show that the exception still current
            // after rethrowIfTerminating returns is the very same object.
            const std::exception_ptr inHand = std::current_exception();
            platform::thread::rethrowIfTerminating();
            handled = true;
            EXPECT_EQ(inHand, std::current_exception());
        }
        EXPECT_TRUE(handled);
    }
}

// The subclass is its own body: run is what the new thread executes. It records from inside that
// thread whether it is current and what name it has.
class Worker : public platform::thread::InheritableThreadImpl {
public:
    using InheritableThreadImpl::InheritableThreadImpl;
    void run() override {
        current = isCurrent();
        name = getName();
    }
    bool current = false;
    std::string name;
};

TEST(Thread, InheritableThreadIsItsOwnBody) {
    windows::info::OsInfoImpl osInfo;
    platform::thread::ThreadFactoryImpl factory(&osInfo);
    Worker worker(&factory);
    worker.setName("ConnnectionThread");
    EXPECT_EQ("ConnnectionThread", worker.getName());
    // Before start, join(0) returns false, as it does for a plain ThreadImpl that was never
    // started.
    EXPECT_FALSE(worker.join(0));
    worker.start();
    EXPECT_TRUE(worker.join(20000));
    // Read only after the successful join, which waited for run to finish writing them.
    EXPECT_TRUE(worker.current);
    EXPECT_EQ("ConnnectionThread", worker.name);
    EXPECT_FALSE(worker.isCurrent());
}

// setName is given the result of getName on the same object, and the name must come out unchanged.
TEST(Thread, NameIsKeptAndMayBeAssignedToItself) {
    Body body([] {});
    ThreadImpl thread(nullptr, &body, "first");
    EXPECT_EQ("first", thread.getName());
    thread.setName(thread.getName());
    EXPECT_EQ("first", thread.getName());
    thread.setName("CreateClientsThread");
    EXPECT_EQ("CreateClientsThread", thread.getName());
}

// The text of a thread the system would not start, word for word, for the
// errors it gives.
TEST(Thread, StartFailureTellsTheSystemsError) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {EAGAIN,
         "Error creating thread using '_beginthreadex'. errno: 11. doserrno: 11. strerror: Resource temporarily "
         "unavailable. System error message: Resource temporarily unavailable. Error code: 11."},
        {EINVAL,
         "Error creating thread using '_beginthreadex'. errno: 22. doserrno: 22. strerror: Invalid argument. System "
         "error message: Invalid argument. Error code: 22."},
        {EPERM,
         "Error creating thread using '_beginthreadex'. errno: 1. doserrno: 1. strerror: Operation not permitted. "
         "System error message: Operation not permitted. Error code: 1."},
    };
    // startFailure builds the exception from an error number alone, so its texts can be checked
    // without making the system refuse a thread. For EAGAIN the number 11 appears as both errno
    // and doserrno, and the same description appears twice.
    for (const auto& c : cases) EXPECT_STREQ(c.text, ThreadImpl::startFailure(c.error).what()) << c.error;
}

// With no address space left for a stack the system refuses the thread:
// start raises the text of that error and the thread stays unstarted.
TEST(ThreadDeathTest, AStartTheSystemRefusesRaisesItsText) {
    if (QUARVEL_SANITIZED) GTEST_SKIP() << "the sanitizers reserve address space of their own";
    // The statement runs in a child process, so lowering RLIMIT_AS there leaves the test process
    // untouched; the threadsafe style re-executes the binary to start that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Body body([] {});
            ThreadImpl thread(nullptr, &body, "refused");
            std::ifstream status("/proc/self/status");
            std::string line;
            unsigned long long kilobytes = 0;
            while (std::getline(status, line)) {
                // VmSize is the process's current virtual size in kilobytes; stoull skips the
                // spaces after the field name and stops at the unit.
                if (line.rfind("VmSize:", 0) == 0) kilobytes = std::stoull(line.substr(7));
            }
            rlimit limit;
            limit.rlim_cur = (kilobytes + 1024) * 1024;
            limit.rlim_max = RLIM_INFINITY;
            if (kilobytes == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
            std::string message;
            try {
                // With address space capped 1024 kilobytes above the current size, the new
                // thread's stack is expected not to fit, so start throws the EAGAIN text. Exit
                // code 0 needs both that text and the thread still CREATED, and exit code 3 marks
                // a child that could not read VmSize or lower the limit.
                thread.start();
            } catch (const ThreadException& error) {
                message = error.what();
            }
            std::fputs(message.c_str(), stderr);
            const bool refused = message == ThreadImpl::startFailure(EAGAIN).what();
            std::_Exit(refused && thread.state() == ThreadImpl::CREATED ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "errno: 11\\. doserrno: 11\\. strerror: Resource temporarily unavailable");
}

// Each block runs in a child and must stop at an assertion whose message is the state condition.
// The three blocks start a thread twice, destroy a thread that is still STARTED, and terminate a
// thread that was never started.
TEST(ThreadDeathTest, MisusedStatesAreAssertions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platformtest::WorkingFolder folder;
    Gate never;
    // The body waits an hour on a gate nobody opens, so a started thread stays STARTED for the
    // whole of each block.
    Body body([&] { never.wait(std::chrono::hours(1)); });
    EXPECT_ASSERTION(
        {
            ThreadImpl thread(nullptr, &body, "");
            thread.start();
            thread.start();
        },
        "Message: _state == CREATED\n");
    EXPECT_ASSERTION(
        {
            ThreadImpl thread(nullptr, &body, "");
            thread.start();
        },
        "Message: _state == CREATED \\|\\| _state == DELETED\n");
    EXPECT_ASSERTION(
        {
            ThreadImpl thread(nullptr, &body, "");
            thread.terminate();
        },
        "Message: _state == STARTED\n");
}

}  // namespace
