#pragma once

namespace net {
namespace server {

// Where the accept server reports the failures of its accept loop (the
// server implements it over its log). Called from the accept server's
// threads; an implementation serialises its writes itself.
class ThreadServerLog {
public:
    virtual ~ThreadServerLog() = default;
    // A failure while serving. text is zero-terminated.
    virtual void log(const char* text) = 0;
    // A failure once the stop has begun: the accept that closing the
    // listening socket ends, which is how serving ends and no fault. text is
    // zero-terminated.
    virtual void logStopping(const char* text) = 0;
};

}  // namespace server
}  // namespace net
