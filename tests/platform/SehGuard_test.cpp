/*
 * Tests the guard that runs a function and returns the structured exception code of whatever ended
 * it, using the faulting functions from SehFaults.h. The tests check the code for each kind of
 * fault, the fault record kept for each thread, nesting and reuse of guards on one thread, and
 * faults on many threads at once. They also check what happens outside a guard and on abort, and
 * the mapper's exact text for each of twenty known codes.
 */
#include "platform/windows/seh/StructuredException.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SehFaults.h"
#include "platform/windows/seh/SehExceptionMapperImpl.h"
#include "support/Sanitizers.h"
#include "support/StartLine.h"

namespace {

namespace seh = windows::seh;

// The code a guard returns for work run on a thread of its own.
uint32_t guardedOnNewThread(const std::function<void()>& work) {
    // The guard runs on a fresh thread, so a stack overflow uses up that thread's stack and not
    // the test's. join finishes before code is read.
    uint32_t code = 0;
    std::thread([&] { code = seh::runGuarded([&] { work(); }); }).join();
    return code;
}

TEST(SehGuard, ReturnsTheCodeOfWhatEndedTheFunction) {
    const struct {
        const char* what;
        std::function<void()> work;
        uint32_t code;
    } cases[] = {
        {"returns", [] {}, 0},
        {"reads through a null pointer", [] { sehfaults::readNull(); }, seh::ACCESS_VIOLATION},
        {"divides an integer by zero", [] { sehfaults::divideByZero(); }, seh::INT_DIVIDE_BY_ZERO},
        {"uses up its stack", [] { sehfaults::recurse(0); }, seh::STACK_OVERFLOW},
        {"runs an invalid instruction", [] { sehfaults::illegalInstruction(); }, seh::ILLEGAL_INSTRUCTION},
        {"hits a breakpoint", [] { sehfaults::breakpoint(); }, seh::BREAKPOINT},
        {"reads a page its file does not have", [] { sehfaults::readPastMappedFile(); }, seh::IN_PAGE_ERROR},
        {"raises a code of its own", [] { seh::raiseException(0xC0000409u); }, 0xC0000409u},
        {"throws", [] { throw 42; }, seh::CPP_EXCEPTION},
    };
    // A function that returns normally gives code 0.
    for (const auto& c : cases) EXPECT_EQ(c.code, guardedOnNewThread(c.work)) << c.what;
}

TEST(SehGuard, RecordsWhereTheFaultHappened) {
    seh::FaultRecord fault{};
    std::thread([&] {
        // A new thread has no record until a guarded fault happens on it.
        EXPECT_FALSE(seh::lastFault(fault));
        ASSERT_EQ(seh::ACCESS_VIOLATION, seh::runGuarded([] { sehfaults::readNull(); }));
        // lastFault belongs to the thread, so the record is read here, on the faulting thread, and
        // copied into fault for the checks below.
        ASSERT_TRUE(seh::lastFault(fault));
    }).join();
    EXPECT_EQ(seh::ACCESS_VIOLATION, fault.code);
    EXPECT_EQ(SIGSEGV, fault.signal);
    // A read through null faults at address zero.
    EXPECT_EQ(nullptr, fault.address);
    EXPECT_NE(nullptr, fault.instruction);
    bool faultingFrame = false;
    // The recorded stack frames must include the faulting instruction itself.
    for (uint32_t i = 0; i < fault.frameCount; ++i) faultingFrame |= fault.frames[i] == fault.instruction;
    EXPECT_TRUE(faultingFrame);
}

// The main thread guards as well; guards nest, the innermost catches, and
// the thread goes on guarding after a fault.
TEST(SehGuard, NestsOnTheCallingThreadAndKeepsWorking) {
    // Three rounds show that a guard still works after the faults of the round before.
    for (int round = 0; round < 3; ++round) {
        uint32_t inner = 0;
        const uint32_t outer = seh::runGuarded([&] {
            // The inner guard catches the null read and returns. The outer function then goes on
            // to the division, which the outer guard catches.
            inner = seh::runGuarded([] { sehfaults::readNull(); });
            sehfaults::divideByZero();
        });
        EXPECT_EQ(seh::ACCESS_VIOLATION, inner);
        EXPECT_EQ(seh::INT_DIVIDE_BY_ZERO, outer);
    }
    EXPECT_EQ(0u, seh::runGuarded([] {}));
}

// Every thread has its own guards and its own record.
TEST(SehGuard, ThreadsFaultAtTheSameTimeEachSeeingItsOwnCode) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 50;
    testsupport::StartLine start(THREADS);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // All threads start faulting together. A failed wait at the start line counts as
            // wrong.
            if (!start.arriveAndWait()) wrong.fetch_add(1);
            for (int round = 0; round < ROUNDS; ++round) {
                // Neighbouring threads fault in opposite ways each round, so a code or record
                // crossing between threads would show up as the other kind.
                const bool odd = (t + round) % 2 != 0;
                const uint32_t expected = odd ? seh::ACCESS_VIOLATION : seh::INT_DIVIDE_BY_ZERO;
                const uint32_t code = seh::runGuarded([odd] {
                    if (odd)
                        sehfaults::readNull();
                    else
                        sehfaults::divideByZero();
                });
                seh::FaultRecord fault{};
                // Both the returned code and this thread's record must match what was expected.
                if (code != expected || !seh::lastFault(fault) || fault.code != expected) wrong.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
}

// Outside a guard a fault ends the process as it always does, and an abort
// is never caught, not even inside a guard.
TEST(SehGuardDeathTest, FaultsOutsideAGuardAndAbortsAreNotCaught) {
    // The threadsafe style re-runs the test binary for each death test, which suits a process that
    // already has threads and signal handlers installed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if QUARVEL_SANITIZED
    // The sanitizers' own handlers report the fault and exit.
    const auto crashed = [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); };
#else
    // Without sanitizers, the unguarded null read dies by SIGSEGV.
    const auto crashed = testing::KilledBySignal(SIGSEGV);
#endif
    // A guard that has already returned does not catch a later fault.
    EXPECT_EXIT(
        {
            seh::runGuarded([] {});
            sehfaults::readNull();
        },
        crashed, "");
    // An abort ends the process with SIGABRT even inside a guard.
    EXPECT_EXIT(seh::runGuarded([] { std::abort(); }), testing::KilledBySignal(SIGABRT), "");
    // A code raised with no guard around it aborts, with a message naming the code.
    EXPECT_EXIT(seh::raiseException(0xC0000409u), testing::KilledBySignal(SIGABRT),
                "Unhandled structured exception 0xC0000409");
}

// Every text of the table word for word, for every code in the order the
// mapper adds them; codes outside the table have none.
TEST(SehExceptionMapper, KnowsTheTwentyCodes) {
    const seh::SehExceptionMapperImpl mapper;
    const struct {
        uint32_t code;
        const char* text;
    } codes[] = {
        {0xC0000005u,
         "The thread tried to read from or write to a virtual address that it does not have appropriate "
         "access to. (EXCEPTION_ACCESS_VIOLATION)"},
        {0xC000008Cu,
         "The thread tried to access an array element that is out of bounds and the underlying hardware "
         "supports bounds checking. (EXCEPTION_ARRAY_BOUNDS_EXCEEDED)"},
        {0x80000003u,
         "A breakpoint was encountered. (EXCEPTION_BREAKPOINT)"},
        {0x80000002u,
         "The thread tried to read or write data that is misaligned on hardware that does not provide "
         "alignment. For example, 16-bit values must be aligned on 2-byte boundaries; 32-bit values on "
         "4-byte boundaries, and so on. (EXCEPTION_DATATYPE_MISALIGNMENT)"},
        {0xC000008Du,
         "An operand in a floating-point operation is too small to represent as a standard floating-point "
         "value. (EXCEPTION_FLT_DENORMAL_OPERAND)"},
        {0xC000008Eu,
         "The thread tried to divide a floating-point value by a floating-point divisor of zero. "
         "(EXCEPTION_FLT_DIVIDE_BY_ZERO)"},
        {0xC000008Fu,
         "The result of a floating-point operation cannot be represented exactly as a decimal fraction. "
         "(EXCEPTION_FLT_INEXACT_RESULT)"},
        {0xC0000090u,
         "A floating-point exception not included in this list. (EXCEPTION_FLT_INVALID_OPERATION)"},
        {0xC0000091u,
         "The exponent of a floating-point operation is greater than the magnitude allowed by the "
         "corresponding type. (EXCEPTION_FLT_OVERFLOW)"},
        {0xC0000092u,
         "The stack overflowed or underflowed as the result of a floating-point operation. "
         "(EXCEPTION_FLT_STACK_CHECK)"},
        {0xC0000093u,
         "The exponent of a floating-point operation is less than the magnitude allowed by the "
         "corresponding type. (EXCEPTION_FLT_UNDERFLOW)"},
        {0xC000001Du,
         "The thread tried to execute an invalid instruction. (EXCEPTION_ILLEGAL_INSTRUCTION)"},
        {0xC0000006u,
         "The thread tried to access a page that was not present and the system could not load the page. "
         "For example, this exception might occur if a network connection is lost while running a program "
         "over the network. (EXCEPTION_IN_PAGE_ERROR)"},
        {0xC0000094u,
         "The thread tried to divide an integer value by an integer divisor of zero. "
         "(EXCEPTION_INT_DIVIDE_BY_ZERO)"},
        {0xC0000095u,
         "The result of an integer operation caused a carry out of the most significant bit of the result."
         " (EXCEPTION_INT_OVERFLOW)"},
        {0xC0000026u,
         "An exception handler returned an invalid disposition to the exception dispatcher. Programmers "
         "using a high-level language, such as C, should never encounter this exception. "
         "(EXCEPTION_INVALID_DISPOSITION)"},
        {0xC0000025u,
         "The thread tried to continue execution after a noncontinuable exception occurred. "
         "(EXCEPTION_NONCONTINUABLE_EXCEPTION)"},
        {0x80000004u,
         "A trace trap or other single-instruction mechanism signaled that one instruction has been "
         "executed. (EXCEPTION_SINGLE_STEP)"},
        {0xC00000FDu,
         "The thread used up its stack. (EXCEPTION_STACK_OVERFLOW)"},
        {0xE06D7363u,
         "A C++ exception was caught in the SEH handler. (0xE06D7363)"},
    };
    for (const auto& c : codes) {
        // SCOPED_TRACE labels any failure with the code in hexadecimal.
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        // lookup returns null for a code it does not have, so the null check comes before the text
        // comparison.
        const char* text = mapper.lookup(c.code);
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.text, text);
    }
    // Zero, the code raised in an earlier test, and codes one away from listed ones all have no
    // text.
    for (uint32_t code : {0u, 0xC0000409u, 0xC0000004u, 0x80000001u, 0xE06D7364u}) {
        EXPECT_EQ(nullptr, mapper.lookup(code)) << std::hex << code;
    }
}

}  // namespace
