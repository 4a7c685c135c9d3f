#include "platform/platform/thread/Termination.h"

#include <cxxabi.h>

namespace platform {
namespace thread {

void rethrowIfTerminating() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        // The unwinding that pthread_cancel started.
        throw;
    } catch (...) {
        // Any other exception stays with the caller's handler, which still
        // holds it.
    }
}

}  // namespace thread
}  // namespace platform
