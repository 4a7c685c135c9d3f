#pragma once

#include <cstdint>
#include <type_traits>

namespace windows {
namespace seh {

// Structured exceptions are the faults of a thread (a bad memory access, a
// division by zero, a used-up stack, an invalid instruction, a trap) and the
// codes raised with raiseException. A thread catches them only inside
// runGuarded; everywhere else a fault ends the process as usual. An abort
// (a failed assertion) is never caught.
//
// A fault leaves the guarded function at once: the frames between the fault
// and the guard are abandoned without running their destructors, so locks
// they held stay held and what they allocated is lost. A guard is for
// reporting and ending, not for carrying on as if nothing happened.

// The codes a guard reports.
constexpr uint32_t ACCESS_VIOLATION = 0xC0000005u;
constexpr uint32_t ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
constexpr uint32_t BREAKPOINT = 0x80000003u;
constexpr uint32_t DATATYPE_MISALIGNMENT = 0x80000002u;
constexpr uint32_t FLT_DENORMAL_OPERAND = 0xC000008Du;
constexpr uint32_t FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr uint32_t FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr uint32_t FLT_INVALID_OPERATION = 0xC0000090u;
constexpr uint32_t FLT_OVERFLOW = 0xC0000091u;
constexpr uint32_t FLT_STACK_CHECK = 0xC0000092u;
constexpr uint32_t FLT_UNDERFLOW = 0xC0000093u;
constexpr uint32_t ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr uint32_t IN_PAGE_ERROR = 0xC0000006u;
constexpr uint32_t INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr uint32_t INT_OVERFLOW = 0xC0000095u;
constexpr uint32_t INVALID_DISPOSITION = 0xC0000026u;
constexpr uint32_t NONCONTINUABLE_EXCEPTION = 0xC0000025u;
constexpr uint32_t SINGLE_STEP = 0x80000004u;
constexpr uint32_t STACK_OVERFLOW = 0xC00000FDu;
// A C++ exception that left the guarded function.
constexpr uint32_t CPP_EXCEPTION = 0xE06D7363u;

// What a guard caught last on a thread.
struct FaultRecord {
    static constexpr uint32_t MAX_FRAMES = 64;

    // The exception code; 0 while the thread has caught nothing.
    uint32_t code;
    // The signal of a fault and its si_code; 0 for a raised code or a thrown
    // C++ exception.
    int signal;
    int signalCode;
    // The address the fault was about (the bad address of a memory access);
    // null for a raised or thrown exception.
    const void* address;
    // Where it happened: the faulting instruction, or the caller of
    // raiseException; null for a thrown exception.
    const void* instruction;
    // The thread's stack where it happened, innermost first (none for a
    // thrown exception).
    uint32_t frameCount;
    void* frames[MAX_FRAMES];
};

using GuardedFunction = void (*)(void* context);

// Runs function(context) on the calling thread and returns 0 when it returns,
// else the code of the structured exception that ended it: a fault, a raised
// code, or CPP_EXCEPTION for any C++ exception that left it (a thread's
// cancellation passes through). Guards nest; the innermost one catches.
uint32_t runGuarded(GuardedFunction function, void* context);

// The same for any callable without arguments.
template <class Function>
uint32_t runGuarded(Function&& function) {
    using Callable = typename std::remove_reference<Function>::type;
    return runGuarded([](void* callable) { (*static_cast<Callable*>(callable))(); },
                      const_cast<void*>(static_cast<const void*>(&function)));
}

// Raises code (never 0: assertion "code != 0") as a structured exception of
// the calling thread: its innermost guard returns it. Without a guard the
// process ends (abort).
[[noreturn]] void raiseException(uint32_t code);

// The calling thread's last caught structured exception; false when it has
// caught none.
bool lastFault(FaultRecord& record);

}  // namespace seh
}  // namespace windows
