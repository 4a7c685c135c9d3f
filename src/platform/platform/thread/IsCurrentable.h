#pragma once

namespace platform {
namespace thread {

class IsCurrentable {
public:
    virtual ~IsCurrentable() = default;
    // Whether the caller runs on this thread. Safe from any thread.
    virtual bool isCurrent() = 0;
};

}  // namespace thread
}  // namespace platform
