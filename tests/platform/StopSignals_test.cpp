/*
 * Checks that a live StopSignals blocks SIGTERM and SIGINT in the thread that made it and sets its
 * event once for each such signal sent to the process, without ending the process. It also checks
 * that the mask is as before once StopSignals is destroyed, and that a later instance works the
 * same. CountingEvent counts set() calls under a mutex so a test can wait, bounded by MUST_HAPPEN,
 * until a count is reached.
 */
#include "platform/platform/signal/StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/platform/event/Event.h"
#include "PlatformTestSupport.h"

namespace {

using platformtest::MUST_HAPPEN;

// Counts how often it was set and lets a test wait for a count.
class CountingEvent : public platform::event::Event {
public:
    void set() override {
        std::lock_guard<std::mutex> held(_mutex);
        ++_sets;
        _changed.notify_all();
    }
    void reset() override {}
    void wait() override {}

    bool waitForSets(int count) {
        std::unique_lock<std::mutex> held(_mutex);
        // The predicate form of wait_for returns false if MUST_HAPPEN passes before the count is
        // reached, so a lost signal fails the test instead of hanging it.
        return _changed.wait_for(held, MUST_HAPPEN, [&] { return _sets >= count; });
    }
    int sets() {
        std::lock_guard<std::mutex> held(_mutex);
        return _sets;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _sets = 0;
};

bool blockedHere(int signal) {
    sigset_t mask;
    // A null new set makes pthread_sigmask only read the current mask, leaving it unchanged.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

TEST(StopSignals, EachTermOrInterruptSetsTheEventAndTheProcessLivesOn) {
    CountingEvent event;
    {
        platform::signal::StopSignals signals(&event);
        EXPECT_TRUE(blockedHere(SIGTERM));
        EXPECT_TRUE(blockedHere(SIGINT));
        // Signals are sent to the whole process; the event count rising shows that StopSignals
        // received them while they were blocked in this thread.
        ASSERT_EQ(0, kill(getpid(), SIGTERM));
        ASSERT_TRUE(event.waitForSets(1));
        ASSERT_EQ(0, kill(getpid(), SIGINT));
        ASSERT_TRUE(event.waitForSets(2));
    }
    EXPECT_EQ(2, event.sets());
    EXPECT_FALSE(blockedHere(SIGTERM));
    EXPECT_FALSE(blockedHere(SIGINT));
}

TEST(StopSignals, EndingWithoutASignalLeavesTheEventAloneAndDropsNothingElse) {
    CountingEvent event;
    sigset_t pending;
    { platform::signal::StopSignals signals(&event); }
    EXPECT_EQ(0, event.sets());
    // After a watcher that saw no signal is gone, SIGTERM must not be left pending, or the next
    // watcher would count it at once.
    sigpending(&pending);
    EXPECT_EQ(0, sigismember(&pending, SIGTERM));
    // A second watcher after the first works the same.
    platform::signal::StopSignals again(&event);
    ASSERT_EQ(0, kill(getpid(), SIGTERM));
    EXPECT_TRUE(event.waitForSets(1));
}

}  // namespace
