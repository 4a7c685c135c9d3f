#include "server/TerminateHandlerImpl.h"

#include <cxxabi.h>

#include <cstdlib>

#include "server/Log.h"

namespace borvane {
namespace quarvel {

void TerminateHandlerImpl::onTerminate() {
    try {
        _log->error("The termination handler was called.");
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Ending the process matters more than the entry.
    }
    std::exit(-1);
}

}  // namespace quarvel
}  // namespace borvane
