#include "foundation/exceptions/TerminateHandler.h"

#include <cstdlib>

#include "foundation/debug/assertion.h"

namespace exceptions {

TerminateHandler* TerminateHandler::_current = nullptr;
std::terminate_handler TerminateHandler::_previous = nullptr;

TerminateHandler::~TerminateHandler() {
    // With nothing to hand back, terminateFunction stays and aborts on its own.
    if (_previous) std::set_terminate(_previous);
    _previous = nullptr;
    _current = nullptr;
}

void TerminateHandler::install() {
    // The terminate function is process-wide here: connection threads install
    // the one shared handler again and again, which must change nothing (the
    // previous function would otherwise become our own).
    TerminateHandler* current = _current;
    if (current == this) return;
    // Reported, then the new handler takes over whatever the report says.
    if (!(current == 0 || current == this))
        debug::assertionFailed("current == 0 || current == this", "Tried to use a new terminate handler.", __FILE__,
                               __LINE__);
    _current = this;
    _previous = std::set_terminate(&TerminateHandler::terminateFunction);
}

void TerminateHandler::terminateFunction() {
    if (_current) _current->onTerminate();
    std::abort();
}

}  // namespace exceptions
