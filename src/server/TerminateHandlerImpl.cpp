#include "server/TerminateHandlerImpl.h"

#include <cstdlib>

#include "platform/platform/thread/Termination.h"
#include "server/Log.h"

namespace borvane {
namespace quarvel {

void TerminateHandlerImpl::onTerminate() {
    try {
        _log->error("The termination handler was called.");
    } catch (...) {
        platform::thread::rethrowIfTerminating();
        // Ending the process matters more than the entry.
    }
    std::exit(-1);
}

}  // namespace quarvel
}  // namespace borvane
