/*
 * Tests the reader-writer lock from several threads at once: readers share it, a writer excludes
 * everyone, and on release the lock passes between a waiting writer and the group of readers that
 * queued while it waited. The helpers staysBlocked and completes check futures from std::async for
 * blocking, and Gates order the steps across threads. A stress test counts overlaps between
 * writers and readers under load. The last test captures the assertions raised by releasing a side
 * that is not held.
 */
#include "platform/platform/mutex/ReaderWriterLockImpl.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "platform/platform/mutex/ReaderAutoLock.h"
#include "platform/platform/mutex/WriterAutoLock.h"
#include "support/CapturedAssertions.h"

namespace {

using platform::mutex::ReaderWriterLockImpl;
using platformtest::completes;
using platformtest::Gate;
using platformtest::staysBlocked;

TEST(ReaderWriterLock, ReadersHoldTogetherAndAWriterWaitsForBoth) {
    ReaderWriterLockImpl lock;
    Gate firstIn, secondIn, leave;
    // Each reader waits, holding the lock, until the other is in too.
    auto first = std::async(std::launch::async, [&] {
        platform::mutex::ReaderAutoLock held(&lock);
        firstIn.open();
        // Each reader keeps its hold until the other has entered and leave opens. A wait that
        // returns false makes this future's result false, and that fails the check on it below.
        return secondIn.wait() && leave.wait();
    });
    auto second = std::async(std::launch::async, [&] {
        platform::mutex::ReaderAutoLock held(&lock);
        secondIn.open();
        return firstIn.wait() && leave.wait();
    });
    // Both waits can succeed only if both readers hold the lock together. A lock that let in one
    // reader at a time would leave each reader waiting on the other.
    ASSERT_TRUE(firstIn.wait());
    ASSERT_TRUE(secondIn.wait());
    auto writer = std::async(std::launch::async, [&] { platform::mutex::WriterAutoLock held(&lock); });
    // The writer must not enter while either reader still holds the lock.
    EXPECT_TRUE(staysBlocked(writer));
    // Opening leave lets both readers go, which releases the last read hold and so the writer.
    leave.open();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(completes(writer));
}

TEST(ReaderWriterLock, ReadersAndWritersWaitForAWriter) {
    ReaderWriterLockImpl lock;
    // Taken directly rather than through an auto lock, so that the test chooses when to release
    // it.
    lock.writeLock();
    auto reader = std::async(std::launch::async, [&] { platform::mutex::ReaderAutoLock held(&lock); });
    auto writer = std::async(std::launch::async, [&] { platform::mutex::WriterAutoLock held(&lock); });
    EXPECT_TRUE(staysBlocked(reader));
    EXPECT_TRUE(staysBlocked(writer));
    lock.writeUnlock();
    EXPECT_TRUE(completes(reader));
    EXPECT_TRUE(completes(writer));
}

// A read request that arrives while a writer is already waiting is still granted while a read hold
// is active.
TEST(ReaderWriterLock, AReaderMayReadAgainWhileAWriterWaits) {
    ReaderWriterLockImpl lock;
    lock.readLock();
    Gate asking;
    auto writer = std::async(std::launch::async, [&] {
        asking.open();
        platform::mutex::WriterAutoLock held(&lock);
    });
    ASSERT_TRUE(asking.wait());
    EXPECT_TRUE(staysBlocked(writer));
    // The hold taken on this other thread is released below by the main thread. The lock counts
    // read holds, not the threads that took them.
    auto again = std::async(std::launch::async, [&] { lock.readLock(); });
    EXPECT_TRUE(completes(again));
    lock.readUnlock();
    // One of the two read holds remains, so the writer still waits.
    EXPECT_TRUE(staysBlocked(writer));
    lock.readUnlock();
    EXPECT_TRUE(completes(writer));
}

// The readers that arrive while a writer holds the lock go before the next
// writer; the writer that waits for a group goes before the next group.
TEST(ReaderWriterLock, TheLockIsHandedOverBetweenWritersAndReaderGroups) {
    ReaderWriterLockImpl lock;
    std::vector<char> order;
    std::mutex orderLock;
    // Asks for one side ('r' or 'w') on a thread of its own and notes when it
    // got in; returns once the thread is about to ask.
    auto ask = [&](char side) {
        // Held by a shared pointer because ask returns while the async thread still uses the gate.
        auto asking = std::make_shared<Gate>();
        // side and asking are copied because ask returns before the thread ends. lock, orderLock
        // and order live for the whole test and are captured by reference.
        auto entered = std::async(std::launch::async, [&, side, asking] {
            asking->open();
            if (side == 'r') lock.readLock(); else lock.writeLock();
            {
                std::lock_guard<std::mutex> held(orderLock);
                order.push_back(side);
            }
            if (side == 'r') lock.readUnlock(); else lock.writeUnlock();
        });
        // Confirms only that the thread is about to request the lock. Because each ask returns
        // before the next one starts, requests are made in the order of the calls.
        EXPECT_TRUE(asking->wait());
        return entered;
    };
    lock.writeLock();
    auto reader = ask('r');
    EXPECT_TRUE(staysBlocked(reader));
    auto writer = ask('w');
    EXPECT_TRUE(staysBlocked(writer));
    // One reader and then one writer are queued when the writer releases, and the reader gets in
    // first, so order becomes r, w.
    lock.writeUnlock();
    EXPECT_TRUE(completes(reader));
    EXPECT_TRUE(completes(writer));
    EXPECT_EQ((std::vector<char>{'r', 'w'}), order);

    order.clear();
    // A read hold is active now, and the writer below queues behind it.
    lock.readLock();
    auto nextWriter = ask('w');
    EXPECT_TRUE(staysBlocked(nextWriter));
    // The read release passes the lock to the waiting writer. The reader asked afterwards must
    // wait for that writer, so order is w, r.
    lock.readUnlock();
    auto nextReader = ask('r');
    EXPECT_TRUE(completes(nextWriter));
    EXPECT_TRUE(completes(nextReader));
    EXPECT_EQ((std::vector<char>{'w', 'r'}), order);
}

TEST(ReaderWriterLock, AWriterIsAlwaysAloneUnderLoad) {
    constexpr int THREADS = 8;
    constexpr int OPERATIONS = 20000;
    ReaderWriterLockImpl lock;
    // readers and writers count who is inside at each moment, and overlaps counts any time a
    // writer was not alone.
    std::atomic<int> readers{0}, writers{0}, overlaps{0};
    int64_t value = 0;  // written by writers only, under the lock
    int64_t writes = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < OPERATIONS; ++i) {
                // Picks one operation in five for each thread, offset by t so the threads write at
                // different iterations. 20000 is a multiple of 5, so each thread writes 4000
                // times.
                if ((i + t) % 5 == 0) {
                    platform::mutex::WriterAutoLock held(&lock);
                    // fetch_add returns the count before this writer, so a nonzero value means
                    // another writer is inside, and any reader count means a reader is inside.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) ++overlaps;
                    ++value;
                    ++writes;
                    writers.fetch_sub(1);
                } else {
                    platform::mutex::ReaderAutoLock held(&lock);
                    readers.fetch_add(1);
                    // value is read here and again in the comparison, so a writer changing it
                    // during the read hold shows as a mismatch.
                    const int64_t seen = value;
                    if (writers.load() != 0 || seen != value) ++overlaps;
                    readers.fetch_sub(1);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, overlaps.load());
    // value and writes are plain integers changed only under the write lock. Equality shows that
    // no increment was lost to writers running together.
    EXPECT_EQ(writes, value);
    // 8 threads × 20000 operations / 5 = 32000 writes.
    EXPECT_EQ(THREADS * OPERATIONS / 5, writes);
    // Free again for either side.
    lock.writeLock();
    lock.writeUnlock();
    lock.readLock();
    lock.readUnlock();
}

TEST(ReaderWriterLock, ReleasingASideThatIsNotHeldIsAnAssertion) {
    testsupport::CapturedAssertions captured;
    ReaderWriterLockImpl lock;
    // Neither side is held on a fresh lock, so each release fails the lock's check.
    // CapturedAssertions collects the reports so that the quoted conditions can be matched.
    lock.readUnlock();
    lock.writeUnlock();
    EXPECT_TRUE(captured.anyMentions("group.readers > 0"));
    EXPECT_TRUE(captured.anyMentions("group.writer"));
}

}  // namespace
