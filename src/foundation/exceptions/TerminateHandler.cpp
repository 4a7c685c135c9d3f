#include "foundation/exceptions/TerminateHandler.h"

#include <cstdlib>
#include <mutex>

#include "foundation/debug/assertion.h"

namespace exceptions {

std::atomic<TerminateHandler*> TerminateHandler::_current{nullptr};
std::atomic<std::terminate_handler> TerminateHandler::_previous{nullptr};

namespace {

// Serialises the changes of the two process-wide values, so that threads
// installing at the same moment hand the runtime's terminate function over
// once and the previous function is never lost.
std::mutex& installLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

TerminateHandler::~TerminateHandler() {
    std::lock_guard<std::mutex> guard(installLock());
    // With nothing to hand back, terminateFunction stays and aborts on its own.
    if (std::terminate_handler previous = _previous.exchange(nullptr)) std::set_terminate(previous);
    _current.store(nullptr, std::memory_order_release);
}

void TerminateHandler::install() {
    // The terminate function is process-wide here: connection threads install
    // the one shared handler again and again, which must change nothing (the
    // previous function would otherwise become our own).
    if (_current.load(std::memory_order_acquire) == this) return;
    std::lock_guard<std::mutex> guard(installLock());
    TerminateHandler* current = _current.load(std::memory_order_relaxed);
    if (current == this) return;
    // Reported, then the new handler takes over whatever the report says.
    if (!(current == 0 || current == this))
        debug::assertionFailed("current == 0 || current == this", "Tried to use a new terminate handler.", __FILE__,
                               __LINE__);
    const std::terminate_handler previous = std::set_terminate(&TerminateHandler::terminateFunction);
    // A handler taking over from another keeps the function from before both.
    if (previous != &TerminateHandler::terminateFunction) _previous.store(previous, std::memory_order_relaxed);
    // Published last: a thread that sees this handler current finds the
    // runtime's function set.
    _current.store(this, std::memory_order_release);
}

void TerminateHandler::terminateFunction() {
    if (TerminateHandler* current = _current.load(std::memory_order_acquire)) current->onTerminate();
    std::abort();
}

}  // namespace exceptions
