#pragma once

#include <exception>

namespace exceptions {

// A program's own reaction to std::terminate. install() makes this handler
// the process-wide one; installing the handler that is already current does
// nothing, so every thread may call it. Installing a second handler while
// another is current is an assertion failure. The handler must outlive every
// thread it was installed on. onTerminate() is expected not to return.
class TerminateHandler {
public:
    virtual ~TerminateHandler();
    virtual void onTerminate() = 0;
    virtual void install();

    // The function handed to the runtime; calls onTerminate() of the current
    // handler (aborts when none is current).
    static void terminateFunction();

private:
    static TerminateHandler* _current;
    static std::terminate_handler _previous;
};

}  // namespace exceptions
