#include "platform/platform/mutex/CriticalSection.h"

#include <pthread.h>

#include "foundation/debug/assertion.h"

namespace platform {
namespace mutex {

struct CriticalSection::Section {
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

CriticalSection::CriticalSection() : _section(new Section) {}

CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(&_section->mutex);
    delete _section;
}

// A recursive mutex fails only when misused (never initialised, or unlocked
// by a thread that does not hold it).
void CriticalSection::lock() {
    const int error = pthread_mutex_lock(&_section->mutex);
    ASSERT(error == 0);
}

void CriticalSection::unlock() {
    const int error = pthread_mutex_unlock(&_section->mutex);
    ASSERT(error == 0);
}

}  // namespace mutex
}  // namespace platform
