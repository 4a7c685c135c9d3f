#include "platform/windows/seh/StructuredException.h"

#include <execinfo.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/debug/assertion.h"
#include "foundation/util/KeptObjects.h"
#include "platform/platform/thread/Termination.h"

namespace windows {
namespace seh {
namespace {

// The signals that are structured exceptions. SIGABRT is not among them:
// assertions end the process through it.
const int SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr std::size_t SIGNAL_COUNT = sizeof SIGNALS / sizeof SIGNALS[0];

// Faults this far below a thread's stack count as a used-up stack (at least
// the thread's guard area).
constexpr uintptr_t OVERFLOW_MARGIN = 64 * 1024;
// The handler walks the stack on the alternate stack; the walk needs a few
// kilobytes, the sanitizers' runtimes more.
constexpr std::size_t ALT_STACK_SIZE = 128 * 1024;

struct GuardFrame {
    sigjmp_buf jump;
    GuardFrame* outer;
};

// The guards of one thread. Trivial and of the initial-exec model, so the
// signal handler reaches it without allocating.
struct ThreadGuards {
    GuardFrame* innermost;
    // A memory fault at an address in [overflowLow, overflowHigh) is the
    // stack running out.
    uintptr_t overflowLow;
    uintptr_t overflowHigh;
    // The alternate signal stack the outermost guard put up, or null when
    // the thread had one already.
    void* altStack;
    // Set while the handler fills the record: a fault meanwhile comes from
    // walking a stack too broken to walk.
    volatile sig_atomic_t recording;
    FaultRecord fault;
};

thread_local ThreadGuards t_guards __attribute__((tls_model("initial-exec")));

// The handlers that were in place before ours, in the order of SIGNALS.
struct sigaction g_previous[SIGNAL_COUNT];

std::size_t signalIndex(int sig) {
    std::size_t i = 0;
    while (i + 1 < SIGNAL_COUNT && SIGNALS[i] != sig) ++i;
    return i;
}

uint32_t codeOf(int sig, const siginfo_t& info, const ThreadGuards& guards) {
    switch (sig) {
        case SIGSEGV: {
            const uintptr_t address = reinterpret_cast<uintptr_t>(info.si_addr);
            return address >= guards.overflowLow && address < guards.overflowHigh ? STACK_OVERFLOW
                                                                                   : ACCESS_VIOLATION;
        }
        case SIGBUS:
            return info.si_code == BUS_ADRALN ? DATATYPE_MISALIGNMENT : IN_PAGE_ERROR;
        case SIGFPE:
            switch (info.si_code) {
                case FPE_INTDIV: return INT_DIVIDE_BY_ZERO;
                case FPE_INTOVF: return INT_OVERFLOW;
                case FPE_FLTDIV: return FLT_DIVIDE_BY_ZERO;
                case FPE_FLTOVF: return FLT_OVERFLOW;
                case FPE_FLTUND: return FLT_UNDERFLOW;
                case FPE_FLTRES: return FLT_INEXACT_RESULT;
                case FPE_FLTSUB: return ARRAY_BOUNDS_EXCEEDED;
                default: return FLT_INVALID_OPERATION;
            }
        case SIGILL:
            return ILLEGAL_INSTRUCTION;
        default:
            return info.si_code == TRAP_TRACE ? SINGLE_STEP : BREAKPOINT;
    }
}

const void* instructionOf(const void* context) {
    const ucontext_t* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return reinterpret_cast<const void*>(machine->uc_mcontext.gregs[REG_EIP]);
#else
    (void)machine;
    return nullptr;
#endif
}

// A fault outside any guard: the handler that was there before ours takes
// it, else the system's own action ends the process.
void passOn(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const struct sigaction& previous = g_previous[signalIndex(sig)];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(sig, info, context);
            errno = savedErrno;
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        errno = savedErrno;
        return;
    }
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
    errno = savedErrno;
}

// Async-signal-safe: reads and writes only the thread's own guard state. The
// stack walk allocates nothing once the unwinder is loaded (installHandlers).
void onSignal(int sig, siginfo_t* info, void* context) {
    ThreadGuards& guards = t_guards;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    GuardFrame* const frame = guards.innermost;
    if (!frame) {
        passOn(sig, info, context);
        return;
    }
    // The walk of the stack faulted: the record stands without frames.
    if (guards.recording) siglongjmp(frame->jump, 1);
    guards.recording = 1;
    FaultRecord& fault = guards.fault;
    fault.code = codeOf(sig, *info, guards);
    fault.signal = sig;
    fault.signalCode = info->si_code;
    fault.address = info->si_addr;
    fault.instruction = instructionOf(context);
    fault.frameCount = 0;
    const int frames = backtrace(fault.frames, static_cast<int>(FaultRecord::MAX_FRAMES));
    fault.frameCount = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    guards.recording = 0;
    siglongjmp(frame->jump, 1);
}

void installHandlers() {
    static const bool installed = [] {
        // The first walk of a stack loads the unwinder's library, which
        // allocates: done here, so that the handler never does.
        void* frames[4];
        backtrace(frames, 4);
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = &onSignal;
        sigemptyset(&action.sa_mask);
        // NODEFER: a fault inside the handler comes back to it (see
        // recording) instead of killing the process on a blocked signal.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
            // The previous handler is kept before ours can run.
            const int queried = sigaction(SIGNALS[i], nullptr, &g_previous[i]);
            ASSERT(queried == 0);
            const int set = sigaction(SIGNALS[i], &action, nullptr);
            ASSERT(set == 0);
        }
        return true;
    }();
    (void)installed;
}

// Alternate stacks of guards that have left, kept for the next threads: a
// server starts a thread per connection, and unmapping a stack makes every
// core drop the process's address translations. All have one size.
constexpr std::size_t KEPT_ALT_STACKS = 256;

// Never destroyed: threads may leave their guards while the process ends.
util::KeptObjects<void*>& altStackPool() {
    static auto* pool = new util::KeptObjects<void*>(KEPT_ALT_STACKS);
    return *pool;
}

std::size_t altStackSize() {
    static const std::size_t size = [] {
        const long minimum = sysconf(_SC_MINSIGSTKSZ);
        return std::max<std::size_t>(ALT_STACK_SIZE, minimum > 0 ? 4 * static_cast<std::size_t>(minimum) : 0);
    }();
    return size;
}

// Readies the thread for its outermost guard: where its stack ends, and an
// alternate stack for the handler when the thread has none (a fault of a
// used-up stack cannot be handled on that stack).
void prepareThread(ThreadGuards& guards) {
    guards.overflowLow = 0;
    guards.overflowHigh = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* stack = nullptr;
        std::size_t stackSize = 0;
        std::size_t guardSize = 0;
        if (pthread_attr_getstack(&attributes, &stack, &stackSize) == 0) {
            pthread_attr_getguardsize(&attributes, &guardSize);
            const uintptr_t low = reinterpret_cast<uintptr_t>(stack);
            const uintptr_t margin = std::max<uintptr_t>(guardSize, OVERFLOW_MARGIN);
            guards.overflowLow = low > margin ? low - margin : 0;
            guards.overflowHigh = low + static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        }
        pthread_attr_destroy(&attributes);
    }

    guards.altStack = nullptr;
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    const std::size_t size = altStackSize();
    void* memory = nullptr;
    if (!altStackPool().take(memory)) memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    // Without one the guard still catches every fault but a used-up stack.
    if (memory == MAP_FAILED) return;
    stack_t ours;
    std::memset(&ours, 0, sizeof ours);
    ours.ss_sp = memory;
    ours.ss_size = size;
    if (sigaltstack(&ours, nullptr) == 0) {
        guards.altStack = memory;
    } else if (!altStackPool().keep(memory)) {
        munmap(memory, size);
    }
}

void releaseThread(ThreadGuards& guards) {
    if (!guards.altStack) return;
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0) return;
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) == 0 && !altStackPool().keep(guards.altStack)) {
        munmap(guards.altStack, current.ss_size);
    }
    guards.altStack = nullptr;
}

void enterFrame(ThreadGuards& guards, GuardFrame& frame) {
    guards.innermost = &frame;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void leaveFrame(ThreadGuards& guards, GuardFrame& frame, bool outermost) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guards.innermost = frame.outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (outermost) releaseThread(guards);
}

}  // namespace

uint32_t runGuarded(GuardedFunction function, void* context) {
    installHandlers();
    ThreadGuards& guards = t_guards;
    GuardFrame frame;
    frame.outer = guards.innermost;
    const bool outermost = frame.outer == nullptr;
    if (outermost) prepareThread(guards);
    if (sigsetjmp(frame.jump, 1) != 0) {
        // A fault or a raise came back here; the frames above were abandoned.
        guards.recording = 0;
        leaveFrame(guards, frame, outermost);
        return guards.fault.code;
    }
    enterFrame(guards, frame);
    try {
        function(context);
    } catch (...) {
        leaveFrame(guards, frame, outermost);
        platform::thread::rethrowIfTerminating();
        FaultRecord& fault = guards.fault;
        fault.code = CPP_EXCEPTION;
        fault.signal = 0;
        fault.signalCode = 0;
        fault.address = nullptr;
        fault.instruction = nullptr;
        fault.frameCount = 0;
        return CPP_EXCEPTION;
    }
    leaveFrame(guards, frame, outermost);
    return 0;
}

void raiseException(uint32_t code) {
    ASSERT(code != 0);
    ThreadGuards& guards = t_guards;
    GuardFrame* const frame = guards.innermost;
    if (!frame) {
        std::fprintf(stderr, "Unhandled structured exception 0x%08X.\n", static_cast<unsigned>(code));
        std::fflush(stderr);
        std::abort();
    }
    FaultRecord& fault = guards.fault;
    fault.code = code;
    fault.signal = 0;
    fault.signalCode = 0;
    fault.address = nullptr;
    fault.instruction = __builtin_return_address(0);
    const int frames = backtrace(fault.frames, static_cast<int>(FaultRecord::MAX_FRAMES));
    fault.frameCount = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    siglongjmp(frame->jump, 1);
}

bool lastFault(FaultRecord& record) {
    const FaultRecord& fault = t_guards.fault;
    if (fault.code == 0) return false;
    record = fault;
    return true;
}

}  // namespace seh
}  // namespace windows
