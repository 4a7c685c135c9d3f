#pragma once

#include <cstdint>
#include <string>

#include "platform/platform/thread/Runnable.h"
#include "platform/platform/thread/Thread.h"

namespace platform {
namespace thread {

class ThreadFactory;

// The base of a class that is its own thread's body: the constructor has the
// factory make a thread whose body is this object, and every Thread operation
// goes to that thread. The derived class supplies run().
//
// The thread is deleted with this object, so join (or terminate) a started
// object before deleting it; the thread object asserts otherwise.
class InheritableThreadImpl : public Thread, public Runnable {
public:
    // Throws what ThreadFactory::create throws.
    explicit InheritableThreadImpl(ThreadFactory* factory);
    ~InheritableThreadImpl() override;

    InheritableThreadImpl(const InheritableThreadImpl&) = delete;
    InheritableThreadImpl& operator=(const InheritableThreadImpl&) = delete;

    void start() override;
    void setName(const std::string& name) override;
    const std::string& getName() const override;
    bool join(uint64_t milliseconds) override;
    void join() override;
    void terminate() override;
    bool isCurrent() override;

private:
    Thread* _thread;
};

}  // namespace thread
}  // namespace platform
