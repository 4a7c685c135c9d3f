#include "platform/platform/thread/InheritableThreadImpl.h"

#include "platform/platform/thread/ThreadFactory.h"

namespace platform {
namespace thread {

// The thread is only made here, not started, so handing out this object as
// its body before the derived part exists is safe.
InheritableThreadImpl::InheritableThreadImpl(ThreadFactory* factory)
    : _thread(factory->create(static_cast<Runnable*>(this))) {}

InheritableThreadImpl::~InheritableThreadImpl() { delete _thread; }

void InheritableThreadImpl::start() { _thread->start(); }
void InheritableThreadImpl::setName(const std::string& name) { _thread->setName(name); }
const std::string& InheritableThreadImpl::getName() const { return _thread->getName(); }
bool InheritableThreadImpl::join(uint64_t milliseconds) { return _thread->join(milliseconds); }
void InheritableThreadImpl::join() { _thread->join(); }
void InheritableThreadImpl::terminate() { _thread->terminate(); }
bool InheritableThreadImpl::isCurrent() { return _thread->isCurrent(); }

}  // namespace thread
}  // namespace platform
