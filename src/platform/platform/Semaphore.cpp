#include "platform/platform/Semaphore.h"

#include <pthread.h>

#include <map>

#include "foundation/debug/assertion.h"
#include "foundation/util/Helpers.h"
#include "platform/platform/mutex/Monitor.h"

namespace platform {
namespace {

constexpr int32_t MAXIMUM_COUNT = 2147483647;
const char UNNAMED[] = "Non shared semaphore";

}  // namespace

struct Semaphore::Count {
    explicit Count(int32_t initial) : count(initial) {}

    platform::mutex::Monitor monitor;
    int32_t count;
};

// The named semaphores of this process, so that equal names share a count.
// An entry lives as long as one Semaphore holds it.
struct Semaphore::Named {
    static std::shared_ptr<Count> open(const std::string& name, int32_t initial) {
        Held held;
        std::weak_ptr<Count>& entry = counts()[name];
        std::shared_ptr<Count> count = entry.lock();
        if (!count) {
            count = std::make_shared<Count>(initial);
            entry = count;
        }
        return count;
    }

    static void close(const std::string& name, std::shared_ptr<Count>& count) {
        Held held;
        count.reset();
        auto entry = counts().find(name);
        if (entry != counts().end() && entry->second.expired()) counts().erase(entry);
    }

private:
    static std::map<std::string, std::weak_ptr<Count>>& counts() {
        // Never destroyed: semaphores of static objects may outlive it.
        static auto* named = new std::map<std::string, std::weak_ptr<Count>>;
        return *named;
    }

    struct Held {
        Held() { pthread_mutex_lock(&lock); }
        ~Held() { pthread_mutex_unlock(&lock); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    };

    static pthread_mutex_t lock;
};

pthread_mutex_t Semaphore::Named::lock = PTHREAD_MUTEX_INITIALIZER;

Semaphore::Semaphore(uint64_t initialCount, const std::string& name) : _initialCount(initialCount), _name(name) {
    const int32_t initial = util::narrowCast<int>(_initialCount);
    _semaphore = _name == UNNAMED ? std::make_shared<Count>(initial) : Named::open(_name, initial);
}

Semaphore::~Semaphore() {
    if (_name != UNNAMED) Named::close(_name, _semaphore);
}

void Semaphore::wait() {
    ASSERT_AS(_semaphore != nullptr, "false", nullptr);
    Count& semaphore = *_semaphore;
    platform::mutex::MonitorLock held(semaphore.monitor);
    while (semaphore.count == 0) {
        const int error = semaphore.monitor.wait();
        ASSERT_AS(error == 0, "false", nullptr);
    }
    --semaphore.count;
}

int Semaphore::release(uint64_t count) {
    ASSERT_AS(_semaphore != nullptr, "_semaphore != NULL", nullptr);
    const int32_t added = util::narrowCast<int>(count);
    Count& semaphore = *_semaphore;
    platform::mutex::MonitorLock held(semaphore.monitor);
    // Nothing to add, or more than the maximum allows: nothing changes.
    if (added == 0 || added > MAXIMUM_COUNT - semaphore.count) return 0;
    const int32_t previousCount = semaphore.count;
    ASSERT(previousCount >= 0);
    semaphore.count += added;
    if (added == 1) {
        semaphore.monitor.notifyOne();
    } else {
        semaphore.monitor.notifyAll();
    }
    return 0;
}

}  // namespace platform
