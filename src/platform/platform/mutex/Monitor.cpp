/*
 * Wraps one pthread mutex and one condition variable. Every call except wait turns a nonzero
 * pthread result into an assertion, while wait hands its error number back to the caller.
 */
#include "platform/platform/mutex/Monitor.h"

#include "foundation/debug/assertion.h"

namespace platform {
namespace mutex {

Monitor::~Monitor() {
    // Both are destroyed before the check, so a failure of the mutex still lets the condition be
    // destroyed.
    const int mutexError = pthread_mutex_destroy(&_mutex);
    const int conditionError = pthread_cond_destroy(&_condition);
    ASSERT_DESC(mutexError == 0 && conditionError == 0, "A monitor was destroyed while in use.");
}

void Monitor::lock() {
    const int error = pthread_mutex_lock(&_mutex);
    ASSERT(error == 0);
}

void Monitor::unlock() {
    const int error = pthread_mutex_unlock(&_mutex);
    ASSERT(error == 0);
}

int Monitor::wait() { return pthread_cond_wait(&_condition, &_mutex); }

void Monitor::notifyOne() {
    const int error = pthread_cond_signal(&_condition);
    ASSERT(error == 0);
}

void Monitor::notifyAll() {
    const int error = pthread_cond_broadcast(&_condition);
    ASSERT(error == 0);
}

}  // namespace mutex
}  // namespace platform
