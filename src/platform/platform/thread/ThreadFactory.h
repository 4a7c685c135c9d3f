#pragma once

namespace platform {
namespace thread {

class Runnable;
class Thread;

// Makes threads around bodies. The caller owns the returned thread (not yet
// started, with an empty name) and deletes it through Thread; the thread does
// not own the body, which must outlive it.
class ThreadFactory {
public:
    virtual ~ThreadFactory() = default;
    virtual Thread* create(Runnable* body) = 0;
};

}  // namespace thread
}  // namespace platform
