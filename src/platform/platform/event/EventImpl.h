#pragma once

#include <memory>

#include "platform/platform/event/Event.h"

namespace platform {
namespace event {

// An unnamed manual-reset event, not set when made. Errors are
// EventException ("Failed waiting for event using 'WaitForSingleObject'. "
// + system error text for a failed wait).
class EventImpl final : public Event {
public:
    EventImpl();
    ~EventImpl() override;

    EventImpl(const EventImpl&) = delete;
    EventImpl& operator=(const EventImpl&) = delete;

    void set() override;
    void reset() override;
    void wait() override;

private:
    struct Signal;
    std::unique_ptr<Signal> _event;
};

}  // namespace event
}  // namespace platform
