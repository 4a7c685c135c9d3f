#pragma once

namespace platform {
namespace thread {

// The body of a thread. run() is called once on the started thread; returning
// ends the thread. A thread object never owns its body.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

}  // namespace thread
}  // namespace platform
