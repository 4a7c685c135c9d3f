#include "platform/platform/thread/CurrentThread.h"

#include <pthread.h>
#include <unistd.h>

namespace platform {
namespace thread {
namespace {

// The calling thread's id once asked (0: not yet). Every lock and unlock of
// a mutex asks for it, and the system call would cost each of them more
// than the rest of the work.
thread_local uint32_t t_id = 0;

// A forked child's only thread is the one that forked, under a new id.
void forgetInChild() { t_id = 0; }

}  // namespace

uint32_t currentThreadId() {
    if (t_id == 0) {
        static const int registered = ::pthread_atfork(nullptr, nullptr, &forgetInChild);
        static_cast<void>(registered);
        // Kernel thread ids are positive and fit 32 bits (the kernel caps
        // them at 2^22).
        t_id = static_cast<uint32_t>(::gettid());
    }
    return t_id;
}

}  // namespace thread
}  // namespace platform
