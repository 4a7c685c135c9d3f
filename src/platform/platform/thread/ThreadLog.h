#pragma once

namespace platform {
namespace thread {

// Where a logging thread writes the report of whatever escaped its body.
// Called from the failing thread, so any thread may call it.
class ThreadLog {
public:
    virtual ~ThreadLog() = default;
    virtual void log(const char* text) = 0;
};

}  // namespace thread
}  // namespace platform
