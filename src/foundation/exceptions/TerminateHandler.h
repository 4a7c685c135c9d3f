#pragma once

#include <atomic>
#include <exception>

namespace exceptions {

// A program's own reaction to std::terminate. install() makes this handler
// the process-wide one; installing the handler that is already current does
// nothing, so every thread may call it, also many threads at once (every
// connection thread installs the one shared handler). Installing a second
// handler while another is current is an assertion failure. The handler must
// outlive every thread it was installed on. onTerminate() is expected not to
// return.
class TerminateHandler {
public:
    virtual ~TerminateHandler();
    virtual void onTerminate() = 0;
    virtual void install();

    // The function handed to the runtime; calls onTerminate() of the current
    // handler (aborts when none is current).
    static void terminateFunction();

private:
    // Read without a lock (by install's quick path and by terminateFunction);
    // changed only under install's lock.
    static std::atomic<TerminateHandler*> _current;
    static std::atomic<std::terminate_handler> _previous;
};

}  // namespace exceptions
