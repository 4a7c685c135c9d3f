#include "platform/platform/thread/Termination.h"

#include <cxxabi.h>

namespace platform {
namespace thread {

// The unwinding of a cancelled thread carries no C++ object: the handler
// binds its reference to none, which the null-reference check of the
// undefined-behaviour sanitizer would report.
__attribute__((no_sanitize("null"))) void rethrowIfTerminating() {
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
