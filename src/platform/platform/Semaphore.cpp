#include "platform/platform/Semaphore.h"

#include <pthread.h>

#include <atomic>
#include <map>

#include "foundation/debug/assertion.h"
#include "foundation/util/Helpers.h"
#include "platform/platform/mutex/Monitor.h"

namespace platform {
namespace {

constexpr int32_t MAXIMUM_COUNT = 2147483647;
const char UNNAMED[] = "Non shared semaphore";

}  // namespace

// The count is taken and given without the monitor; the monitor only lets a
// thread sleep while the count is 0. A waiter registers under the monitor
// before it looks at the count a last time, and a release looks for waiters
// after it has added: in the single order of these sequentially consistent
// steps one of the two sees the other, so either the waiter finds the count
// or the release finds the waiter, and notifies it once it sleeps (the
// waiter holds the monitor from its registration into its wait).
struct Semaphore::Count {
    explicit Count(int32_t initial) : count(initial) {}

    // One count taken if there is one.
    bool tryTake() {
        int32_t current = count.load();
        while (current > 0) {
            if (count.compare_exchange_weak(current, current - 1)) return true;
        }
        return false;
    }

    platform::mutex::Monitor monitor;
    std::atomic<int32_t> count;
    std::atomic<uint32_t> waiters{0};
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
    if (semaphore.tryTake()) return;
    platform::mutex::MonitorLock held(semaphore.monitor);
    // Registered until the count is taken, also while a cancelled wait
    // unwinds.
    struct Registered {
        std::atomic<uint32_t>& waiters;
        explicit Registered(std::atomic<uint32_t>& w) : waiters(w) { waiters.fetch_add(1); }
        ~Registered() { waiters.fetch_sub(1); }
        Registered(const Registered&) = delete;
        Registered& operator=(const Registered&) = delete;
    } registered(semaphore.waiters);
    while (!semaphore.tryTake()) {
        const int error = semaphore.monitor.wait();
        ASSERT_AS(error == 0, "false", nullptr);
    }
}

int Semaphore::release(uint64_t count) {
    ASSERT_AS(_semaphore != nullptr, "_semaphore != NULL", nullptr);
    const int32_t added = util::narrowCast<int>(count);
    // Once the count is added, a waiter may take it and destroy this
    // semaphore before the release has looked for waiters: from then on the
    // release touches only the count it holds here, never this object.
    const std::shared_ptr<Count> held = _semaphore;
    Count& semaphore = *held;
    int32_t previousCount = semaphore.count.load(std::memory_order_relaxed);
    do {
        // Nothing to add, or more than the maximum allows: nothing changes.
        if (added == 0 || added > MAXIMUM_COUNT - previousCount) return 0;
    } while (!semaphore.count.compare_exchange_weak(previousCount, previousCount + added));
    ASSERT(previousCount >= 0);
    if (semaphore.waiters.load() == 0) return 0;
    // A waiter that has registered but not yet gone to sleep still holds
    // the monitor: taking it waits until the waiter sleeps, so the
    // notification reaches it. It is woken after the monitor is left, so
    // that it does not wake only to wait for the monitor again. A woken
    // waiter takes a count like any other thread; finding none taken by
    // someone else meanwhile, it sleeps again.
    { platform::mutex::MonitorLock sleeping(semaphore.monitor); }
    if (added == 1) {
        semaphore.monitor.notifyOne();
    } else {
        semaphore.monitor.notifyAll();
    }
    return 0;
}

}  // namespace platform
