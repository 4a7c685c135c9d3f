#pragma once

#include <memory>

#include "foundation/exceptions/Exception.h"

namespace platform {
namespace event {
class Event;
}

namespace signal {

class StopSignalsException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// An operator's request to end a console program (SIGTERM, or SIGINT from
// Ctrl-C) sets an event, so that the program stops the way it stops on its
// own instead of being cut off in the middle of its work.
//
// The constructor blocks both signals on the calling thread, which must be
// the process's only thread so far (threads made later inherit the block; an
// earlier one could still take a signal and end the process), and starts a
// thread that waits for them. Every such signal sets stopEvent (not owned;
// it must outlive this object); the program goes on until it reacts. The
// destructor ends the waiting thread, drops the signals that are still
// pending and restores the calling thread's mask. Made and destroyed on one
// thread. Throws StopSignalsException "Could not watch the stop signals. " +
// system error text.
class StopSignals {
public:
    explicit StopSignals(platform::event::Event* stopEvent);
    ~StopSignals();

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct Watcher;
    std::unique_ptr<Watcher> _watcher;
};

}  // namespace signal
}  // namespace platform
