/*
 * A manual-reset event built from a flag and a monitor: set raises the flag and wakes every
 * waiter, reset lowers it, and wait sleeps on the monitor until it sees the flag raised; the flag
 * is touched only under the monitor.
 */
#include "platform/platform/event/EventImpl.h"

#include "foundation/debug/assertion.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/platform/event/EventException.h"
#include "platform/platform/mutex/Monitor.h"

namespace platform {
namespace event {

struct EventImpl::Signal {
    platform::mutex::Monitor monitor;
    bool set = false;
};

EventImpl::EventImpl() : _event(new Signal) {}

EventImpl::~EventImpl() = default;

void EventImpl::set() {
    ASSERT(_event);
    platform::mutex::MonitorLock held(_event->monitor);
    _event->set = true;
    _event->monitor.notifyAll();
}

void EventImpl::reset() {
    ASSERT(_event);
    platform::mutex::MonitorLock held(_event->monitor);
    _event->set = false;
}

void EventImpl::wait() {
    ASSERT(_event);
    platform::mutex::MonitorLock held(_event->monitor);
    // Rechecked after each wake, since a wake can come with the flag still or again lowered.
    while (!_event->set) {
        if (const int error = _event->monitor.wait())
            platform::errorresources::throwSystemError<EventException>(
                "Failed waiting for event using 'WaitForSingleObject'. ", error);
    }
}

}  // namespace event
}  // namespace platform
