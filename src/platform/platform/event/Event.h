#pragma once

namespace platform {
namespace event {

// A manual-reset event: once set it stays set, and every wait returns at
// once, until reset. Every operation may be called from any thread.
class Event {
public:
    virtual ~Event() = default;
    virtual void set() = 0;
    virtual void reset() = 0;
    // Blocks until the event is set. A cancellation point
    // (ThreadImpl::terminate).
    virtual void wait() = 0;
};

}  // namespace event
}  // namespace platform
