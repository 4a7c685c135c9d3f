#pragma once

namespace net {
namespace server {

// Where the accept server reports the failures of its accept loop (the
// server implements it over its log). Called from the accept server's
// threads; an implementation serialises its writes itself.
class ThreadServerLog {
public:
    virtual ~ThreadServerLog() = default;
    // text is zero-terminated.
    virtual void log(const char* text) = 0;
};

}  // namespace server
}  // namespace net
