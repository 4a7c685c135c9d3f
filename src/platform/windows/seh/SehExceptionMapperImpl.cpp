/*
 * Holds the texts that explain the structured-exception codes that runGuarded and raiseException
 * report, and serves lookups from them through the SehExceptionMapper interface. The constructor
 * copies each literal into a std::map keyed by code, add asserts that a code is not already
 * present, and nothing writes the map after construction. lookup returns a pointer into the stored
 * string, or null for a code with no entry.
 */
#include "platform/windows/seh/SehExceptionMapperImpl.h"

#include "foundation/debug/assertion.h"
#include "platform/windows/seh/StructuredException.h"

namespace windows {
namespace seh {

SehExceptionMapperImpl::SehExceptionMapperImpl() {
    // The entries cover the codes that codeOf derives from signals. For example, SIGFPE with
    // FPE_INTDIV becomes INT_DIVIDE_BY_ZERO, and a SIGSEGV inside the stack's overflow band
    // becomes STACK_OVERFLOW. Entries such as FLT_STACK_CHECK, which codeOf never returns, are
    // here as well.
    add(ACCESS_VIOLATION,
        "The thread tried to read from or write to a virtual address that it does not have appropriate access to. "
        "(EXCEPTION_ACCESS_VIOLATION)");
    add(ARRAY_BOUNDS_EXCEEDED,
        "The thread tried to access an array element that is out of bounds and the underlying hardware supports "
        "bounds checking. (EXCEPTION_ARRAY_BOUNDS_EXCEEDED)");
    add(BREAKPOINT, "A breakpoint was encountered. (EXCEPTION_BREAKPOINT)");
    add(DATATYPE_MISALIGNMENT,
        "The thread tried to read or write data that is misaligned on hardware that does not provide alignment. "
        "For example, 16-bit values must be aligned on 2-byte boundaries; 32-bit values on 4-byte boundaries, and "
        "so on. (EXCEPTION_DATATYPE_MISALIGNMENT)");
    add(FLT_DENORMAL_OPERAND,
        "An operand in a floating-point operation is too small to represent as a standard floating-point value. "
        "(EXCEPTION_FLT_DENORMAL_OPERAND)");
    add(FLT_DIVIDE_BY_ZERO,
        "The thread tried to divide a floating-point value by a floating-point divisor of zero. "
        "(EXCEPTION_FLT_DIVIDE_BY_ZERO)");
    add(FLT_INEXACT_RESULT,
        "The result of a floating-point operation cannot be represented exactly as a decimal fraction. "
        "(EXCEPTION_FLT_INEXACT_RESULT)");
    add(FLT_INVALID_OPERATION,
        "A floating-point exception not included in this list. (EXCEPTION_FLT_INVALID_OPERATION)");
    add(FLT_OVERFLOW,
        "The exponent of a floating-point operation is greater than the magnitude allowed by the corresponding "
        "type. (EXCEPTION_FLT_OVERFLOW)");
    add(FLT_STACK_CHECK,
        "The stack overflowed or underflowed as the result of a floating-point operation. "
        "(EXCEPTION_FLT_STACK_CHECK)");
    add(FLT_UNDERFLOW,
        "The exponent of a floating-point operation is less than the magnitude allowed by the corresponding type. "
        "(EXCEPTION_FLT_UNDERFLOW)");
    add(ILLEGAL_INSTRUCTION, "The thread tried to execute an invalid instruction. (EXCEPTION_ILLEGAL_INSTRUCTION)");
    add(IN_PAGE_ERROR,
        "The thread tried to access a page that was not present and the system could not load the page. For "
        "example, this exception might occur if a network connection is lost while running a program over the "
        "network. (EXCEPTION_IN_PAGE_ERROR)");
    add(INT_DIVIDE_BY_ZERO,
        "The thread tried to divide an integer value by an integer divisor of zero. (EXCEPTION_INT_DIVIDE_BY_ZERO)");
    add(INT_OVERFLOW,
        "The result of an integer operation caused a carry out of the most significant bit of the result. "
        "(EXCEPTION_INT_OVERFLOW)");
    add(INVALID_DISPOSITION,
        "An exception handler returned an invalid disposition to the exception dispatcher. Programmers using a "
        "high-level language, such as C, should never encounter this exception. (EXCEPTION_INVALID_DISPOSITION)");
    add(NONCONTINUABLE_EXCEPTION,
        "The thread tried to continue execution after a noncontinuable exception occurred. "
        "(EXCEPTION_NONCONTINUABLE_EXCEPTION)");
    add(SINGLE_STEP,
        "A trace trap or other single-instruction mechanism signaled that one instruction has been executed. "
        "(EXCEPTION_SINGLE_STEP)");
    add(STACK_OVERFLOW, "The thread used up its stack. (EXCEPTION_STACK_OVERFLOW)");
    // runGuarded returns CPP_EXCEPTION when a C++ exception escapes the guarded function, and this
    // entry gives the text for that result.
    add(CPP_EXCEPTION, "A C++ exception was caught in the SEH handler. (0xE06D7363)");
}

// The text is copied into a std::string, so the caller's pointer need not outlive the mapper. The
// assertion catches a code given twice.
void SehExceptionMapperImpl::add(uint32_t exceptionCode, const char* text) {
    ASSERT(_map.find(exceptionCode) == _map.end());
    _map[exceptionCode] = text;
}

// Returns c_str of the stored string. No method modifies the map after the constructor, so the
// pointer stays put. An unknown code, such as one passed to raiseException without an entry here,
// yields null rather than an empty text.
const char* SehExceptionMapperImpl::lookup(uint32_t code) const {
    const auto found = _map.find(code);
    return found == _map.end() ? nullptr : found->second.c_str();
}

}  // namespace seh
}  // namespace windows
