#include "exceptions/TerminateHandler.h"

#include <cstdlib>

#include "debug/assertion.h"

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
    ASSERT_DESC(current == 0 || current == this, "Tried to use a new terminate handler.");
    _current = this;
    _previous = std::set_terminate(&TerminateHandler::terminateFunction);
}

void TerminateHandler::terminateFunction() {
    if (_current) _current->onTerminate();
    std::abort();
}

}  // namespace exceptions
