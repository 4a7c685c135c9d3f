#pragma once

#include <cstdint>

namespace platform {
namespace thread {

class Joinable {
public:
    virtual ~Joinable() = default;
    // Waits at most milliseconds for the thread to end; true once it has
    // ended and been joined, false when the limit passed first or the thread
    // is not running (never started, or already joined). 4294967295 waits
    // without a limit; a larger value throws util::ConverterException before
    // any wait. Throws ThreadException when the wait fails (a thread that
    // joins itself).
    virtual bool join(uint64_t milliseconds) = 0;
    // Waits for the thread to end. Returns at once when it is not running.
    virtual void join() = 0;
};

}  // namespace thread
}  // namespace platform
