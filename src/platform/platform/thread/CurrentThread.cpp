#include "platform/platform/thread/CurrentThread.h"

#include <unistd.h>

namespace platform {
namespace thread {

uint32_t currentThreadId() {
    // Kernel thread ids are positive and fit 32 bits (the kernel caps them
    // at 2^22). Not cached: a forked child's thread has a new id.
    return static_cast<uint32_t>(::gettid());
}

}  // namespace thread
}  // namespace platform
