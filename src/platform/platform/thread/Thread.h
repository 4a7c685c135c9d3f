#pragma once

#include <string>

#include "platform/platform/thread/IsCurrentable.h"
#include "platform/platform/thread/Joinable.h"
#include "platform/platform/thread/Startable.h"
#include "platform/platform/thread/Terminatable.h"

namespace platform {
namespace thread {

// A thread around a body. One controlling thread drives it: optionally names
// it, starts it once, later joins it (without a limit, or with a limit until
// join returns true) or terminates it, and then deletes it. Deleting a thread
// that was started but not joined or terminated is an assertion.
class Thread : public Startable, public Joinable, public Terminatable, public IsCurrentable {
public:
    ~Thread() override = default;
    // Set the name before start; it is not changed while the thread runs.
    virtual void setName(const std::string& name) = 0;
    virtual const std::string& getName() const = 0;
};

}  // namespace thread
}  // namespace platform
