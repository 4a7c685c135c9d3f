#pragma once

namespace platform {
namespace mutex {

// The descriptor of the system object behind a lock, or -1 when the lock
// lives in this process only.
class KernalHandle {
public:
    virtual ~KernalHandle() = default;
    virtual int handle() = 0;
};

}  // namespace mutex
}  // namespace platform
