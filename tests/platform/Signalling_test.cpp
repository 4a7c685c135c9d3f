/*
 * Tests three synchronisation primitives: an event that stays set until it is reset, a counting
 * semaphore that is either unnamed or shared by name, and a bounded-buffer lock that makes
 * producers wait for a free place and consumers wait for an element. Each blocking case runs its
 * wait on an async future. It first checks with staysBlocked that the thread is held, and only
 * then releases it and checks that it completes. Counts are probed at the 31-bit edge, where
 * constructors and release throw a ConverterException with a fixed text. Stress tests hand turns
 * between threads and delete semaphores right after their waits, so that lost or late wake-ups
 * show up as hangs caught by a time limit.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "foundation/util/Helpers.h"
#include "platform/platform/Semaphore.h"
#include "platform/platform/event/EventImpl.h"
#include "platform/platform/mutex/BoundedBufferLockImpl.h"

namespace {

using platform::Semaphore;
using platform::event::EventImpl;
using platform::mutex::BoundedBufferLockImpl;
using platformtest::completes;
using platformtest::staysBlocked;

// Passed as the name wherever a semaphore must keep a count of its own; the last semaphore test
// shows that two semaphores with this name still do not share.
const char UNNAMED[] = "Non shared semaphore";

// One set releases both waiters, so a set is not used up by the first wait. The plain wait
// afterwards returns because the event stays set. Only reset makes a new waiter block again.
TEST(Event, StaysSetForEveryWaiterUntilReset) {
    EventImpl event;
    auto first = std::async(std::launch::async, [&] { event.wait(); });
    auto second = std::async(std::launch::async, [&] { event.wait(); });
    EXPECT_TRUE(staysBlocked(first));
    event.set();
    EXPECT_TRUE(completes(first));
    EXPECT_TRUE(completes(second));
    event.wait();  // set before the wait: returns at once
    event.reset();
    auto third = std::async(std::launch::async, [&] { event.wait(); });
    EXPECT_TRUE(staysBlocked(third));
    event.set();
    EXPECT_TRUE(completes(third));
}

// The count starts at 1 and the main thread's wait takes it to 0, so the waiter needs two units.
// release(0) leaves it blocked, and release(2) supplies exactly the two waits. Every release in
// these tests is expected to return 0.
TEST(Semaphore, CountsReleasesAndWaits) {
    Semaphore semaphore(1, UNNAMED);
    semaphore.wait();
    auto waiter = std::async(std::launch::async, [&] {
        semaphore.wait();
        semaphore.wait();
    });
    EXPECT_TRUE(staysBlocked(waiter));
    EXPECT_EQ(0, semaphore.release(0));  // adds nothing
    EXPECT_TRUE(staysBlocked(waiter));
    EXPECT_EQ(0, semaphore.release(2));
    EXPECT_TRUE(completes(waiter));
}

// Worked trace with a maximum of 2147483647: 2147483646 + 2 would pass the maximum, so the release
// is dropped. 2147483647 more is dropped too. Then + 1 reaches 2147483647 exactly, and a further +
// 1 is dropped. The two waits then pass at once, leaving 2147483645, so the final release(2) fits
// again.
TEST(Semaphore, AReleaseBeyondTheMaximumChangesNothing) {
    Semaphore semaphore(2147483646, UNNAMED);
    EXPECT_EQ(0, semaphore.release(2));
    EXPECT_EQ(0, semaphore.release(2147483647));
    EXPECT_EQ(0, semaphore.release(1));  // now at the maximum
    EXPECT_EQ(0, semaphore.release(1));
    semaphore.wait();
    semaphore.wait();
    EXPECT_EQ(0, semaphore.release(2));
}

// The semaphore constructor, the buffer lock constructor and release all refuse the same counts:
// 2^31, 2^32 and the largest uint64_t. The expected text embeds std::to_string(count), so each
// message carries the count in decimal.
TEST(Semaphore, CountsBeyondThirtyOneBitsAreRefused) {
    const std::string maximum = ", is larger than the max value, 2147483647 of the destination type.";
    for (uint64_t count : {uint64_t{2147483648u}, uint64_t{4294967296u}, static_cast<uint64_t>(-1)}) {
        SCOPED_TRACE(count);
        const std::string text = "Conversion failed. The supplied number, " + std::to_string(count) + maximum;
        try {
            Semaphore semaphore(count, UNNAMED);
            ADD_FAILURE() << "no exception";
        } catch (const util::ConverterException& e) {
            EXPECT_EQ(text, e.what());
        }
        try {
            BoundedBufferLockImpl buffer(count);
            ADD_FAILURE() << "no exception";
        } catch (const util::ConverterException& e) {
            EXPECT_EQ(text, e.what());
        }
        // Built outside the try, since a count of 0 is accepted; only the release that follows
        // must throw.
        Semaphore semaphore(0, UNNAMED);
        try {
            semaphore.release(count);
            ADD_FAILURE() << "no exception";
        } catch (const util::ConverterException& e) {
            EXPECT_EQ(text, e.what());
        }
    }
}

// Two threads hand a turn back and forth, each waiting on its own semaphore
// for the other's release: a release may find the waiter on its way to
// sleep, where a wake-up that is lost leaves both waiting for ever.
TEST(Semaphore, TurnsHandedBackAndForthAreNeverLost) {
    // Each of the 50000 turns gives another chance for a release to land while its waiter is
    // between checking the count and sleeping, the window where a wake-up could be lost.
    constexpr int TURNS = 50000;
    Semaphore ping(0, UNNAMED);
    Semaphore pong(0, UNNAMED);
    auto other = std::async(std::launch::async, [&] {
        for (int i = 0; i < TURNS; ++i) {
            ping.wait();
            pong.release(1);
        }
    });
    auto own = std::async(std::launch::async, [&] {
        for (int i = 0; i < TURNS; ++i) {
            ping.release(1);
            pong.wait();
        }
    });
    // A lost wake-up would hang both loops for ever; the 60-second bound turns that hang into a
    // failed assertion.
    ASSERT_EQ(std::future_status::ready, own.wait_for(std::chrono::seconds(60)));
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(60)));
}

// A waiter that destroys its semaphore as soon as its wait returns, as one
// does that waits for a piece of work to be done: the release that let it
// through must not touch the semaphore after it added its count. Each round
// the worker releases a fresh semaphore while its waiter takes the count,
// on the way to sleep, asleep or at once.
TEST(Semaphore, AWaiterMayDestroyTheSemaphoreRightAfterItsWait) {
    // Each round allocates a new semaphore, so a release that touched it after adding its count
    // would reach freed memory.
    constexpr int ROUNDS = 20000;
    std::atomic<Semaphore*> handed{nullptr};
    std::atomic<bool> over{false};
    auto worker = std::async(std::launch::async, [&] {
        while (!over.load()) {
            // exchange with nullptr takes each published pointer exactly once, so each semaphore
            // gets exactly one release.
            Semaphore* semaphore = handed.exchange(nullptr);
            if (semaphore) {
                semaphore->release(1);
            } else {
                std::this_thread::yield();
            }
        }
    });
    auto waiter = std::async(std::launch::async, [&] {
        for (int i = 0; i < ROUNDS; ++i) {
            auto* semaphore = new Semaphore(0, UNNAMED);
            handed.store(semaphore);
            semaphore->wait();
            delete semaphore;
        }
    });
    // done is read before over is set, so the worker loop is told to stop whether or not the
    // waiter finished in time.
    const bool done = waiter.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    over = true;
    ASSERT_TRUE(done) << "a wait was never released";
    // get() rethrows any exception from either thread into the test.
    worker.get();
    waiter.get();
}

// The first and second semaphores share the name, so second's count of 5 is ignored and the shared
// count stays 0. Releases on a different name or on an unnamed semaphore do not reach first's
// waiter; only second's release does.
TEST(Semaphore, SemaphoresOfOneNameShareTheirCount) {
    Semaphore first(0, "quarvel-test-slots");
    Semaphore second(5, "quarvel-test-slots");  // opens the existing count of 0
    Semaphore other(0, "quarvel-test-other");
    Semaphore unnamed(0, UNNAMED);
    auto waiter = std::async(std::launch::async, [&] { first.wait(); });
    EXPECT_TRUE(staysBlocked(waiter));
    other.release(1);
    unnamed.release(1);
    EXPECT_TRUE(staysBlocked(waiter));
    second.release(1);
    EXPECT_TRUE(completes(waiter));
    // Unnamed semaphores never share.
    Semaphore own(0, UNNAMED);
    auto ownWaiter = std::async(std::launch::async, [&] { own.wait(); });
    EXPECT_TRUE(staysBlocked(ownWaiter));
    own.release(1);
    EXPECT_TRUE(completes(ownWaiter));
}

// One put or get, adding or taking an element, on a thread of its own.
std::future<void> put(BoundedBufferLockImpl& buffer) {
    // Captures the buffer by reference, so the caller must keep it alive until the future has
    // completed; true tells unlockPut that an element was added.
    return std::async(std::launch::async, [&buffer] {
        buffer.lockPut();
        buffer.unlockPut(true);
    });
}

std::future<void> get(BoundedBufferLockImpl& buffer) {
    // Mirrors put: true tells unlockGet that an element was taken, freeing its place.
    return std::async(std::launch::async, [&buffer] {
        buffer.lockGet();
        buffer.unlockGet(true);
    });
}

// Two places fill after two puts, so a third put must wait. A get that takes nothing frees no
// place, while a real get frees one and lets the third put through.
TEST(BoundedBufferLock, PutWaitsForAPlaceAndGetForAnElement) {
    BoundedBufferLockImpl buffer(2);
    for (int i = 0; i < 2; ++i) {
        auto done = put(buffer);
        ASSERT_TRUE(completes(done));
    }
    auto third = put(buffer);
    EXPECT_TRUE(staysBlocked(third));
    buffer.lockGet();
    buffer.unlockGet(false);  // nothing taken: no place freed
    EXPECT_TRUE(staysBlocked(third));
    auto taken = get(buffer);
    EXPECT_TRUE(completes(taken));
    EXPECT_TRUE(completes(third));
}

TEST(BoundedBufferLock, APutThatAddsNothingGivesItsPlaceBack) {
    // A put that adds nothing returns its place, so with one place the buffer stays empty and a
    // get waits until a real put supplies an element.
    BoundedBufferLockImpl buffer(1);
    buffer.lockPut();
    buffer.unlockPut(false);
    auto taken = get(buffer);
    EXPECT_TRUE(staysBlocked(taken));
    auto added = put(buffer);
    EXPECT_TRUE(completes(added));
    EXPECT_TRUE(completes(taken));
}

TEST(BoundedBufferLock, ProducersAndConsumersLoseNothingUnderLoad) {
    constexpr std::size_t PLACES = 4;
    constexpr int PRODUCERS = 4;
    constexpr int CONSUMERS = 4;
    constexpr uint64_t ITEMS = 5000;  // per producer
    BoundedBufferLockImpl lock(PLACES);
    // The deque has no lock of its own; every access happens between lockPut and unlockPut or
    // between lockGet and unlockGet.
    std::deque<uint64_t> buffer;
    std::size_t mostHeld = 0;
    std::vector<uint64_t> sums(CONSUMERS, 0);
    std::vector<std::thread> threads;
    for (int p = 0; p < PRODUCERS; ++p) {
        threads.emplace_back([&, p] {
            for (uint64_t i = 0; i < ITEMS; ++i) {
                lock.lockPut();
                // Values run from 1 to 20000 (4 producers × 5000), each produced exactly once; for
                // example, producer 2's item 0 is 2 × 5000 + 0 + 1 = 10001.
                buffer.push_back(static_cast<uint64_t>(p) * ITEMS + i + 1);
                if (buffer.size() > mostHeld) mostHeld = buffer.size();
                lock.unlockPut(true);
            }
        });
    }
    for (int c = 0; c < CONSUMERS; ++c) {
        threads.emplace_back([&, c] {
            // Each consumer takes 5000 × 4 / 4 = 5000 items, so consumers take as many as
            // producers make and no thread is left waiting.
            for (uint64_t i = 0; i < ITEMS * PRODUCERS / CONSUMERS; ++i) {
                lock.lockGet();
                sums[static_cast<std::size_t>(c)] += buffer.front();
                buffer.pop_front();
                lock.unlockGet(true);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const uint64_t all = ITEMS * PRODUCERS;
    uint64_t sum = 0;
    for (uint64_t s : sums) sum += s;
    // Every value taken exactly once sums to 20000 × 20001 / 2 = 200010000. A lost or duplicated
    // item changes the sum.
    EXPECT_EQ(all * (all + 1) / 2, sum);
    EXPECT_TRUE(buffer.empty());
    // The deque never holding more than 4 elements shows that puts never ran ahead of the places.
    EXPECT_LE(mostHeld, PLACES);
}

}  // namespace
