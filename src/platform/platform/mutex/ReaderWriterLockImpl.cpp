#include "platform/platform/mutex/ReaderWriterLockImpl.h"

#include <cstdint>

#include "foundation/debug/assertion.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/platform/mutex/Monitor.h"
#include "platform/platform/mutex/MutexException.h"

namespace platform {
namespace mutex {

// The lock passes between one writer and a group of readers. Whoever leaves
// it hands it over explicitly (the turn) when others wait, so that neither
// side can slip in between and starve the other across a hand-over.
struct ReaderWriterLockImpl::Group {
    enum Turn { ANYONE, READERS, WRITER };

    Monitor monitor;
    int32_t readers = 0;  // in the group that holds the lock
    bool writer = false;  // a writer holds the lock
    uint32_t waitingReaders = 0;
    uint32_t waitingWriters = 0;
    Turn turn = ANYONE;

    bool readersMayEnter() const { return readers > 0 || (!writer && turn != WRITER); }
    bool writerMayEnter() const { return !writer && readers == 0 && turn != READERS; }

    // After a waiter was cancelled: a turn handed to a side that nobody waits
    // on any more passes to the other side.
    void settle() {
        if (writer || readers > 0) return;
        if (turn == READERS && waitingReaders == 0) turn = waitingWriters > 0 ? WRITER : ANYONE;
        if (turn == WRITER && waitingWriters == 0) turn = waitingReaders > 0 ? READERS : ANYONE;
        monitor.notifyAll();
    }

    // Waits, the monitor held, until mayEnter() holds. Counted as waiting
    // meanwhile, also when the wait is cancelled.
    template <class Predicate>
    void await(uint32_t& waiting, Predicate mayEnter) {
        struct Waiting {
            Group& group;
            uint32_t& count;
            bool entered = false;
            ~Waiting() {
                --count;
                if (!entered) group.settle();
            }
        } counted{*this, waiting};
        ++waiting;
        while (!mayEnter()) {
            if (const int error = monitor.wait())
                platform::errorresources::throwSystemError<MutexException>(
                    "'WaitForSingleObject' failed in ReaderWriterLockImpl. ", error);
        }
        counted.entered = true;
    }
};

ReaderWriterLockImpl::ReaderWriterLockImpl() : _group(new Group) {}

ReaderWriterLockImpl::~ReaderWriterLockImpl() = default;

void ReaderWriterLockImpl::readLock() {
    Group& group = *_group;
    MonitorLock held(group.monitor);
    if (!group.readersMayEnter()) group.await(group.waitingReaders, [&group] { return group.readersMayEnter(); });
    ++group.readers;
    if (group.turn == Group::READERS) group.turn = Group::ANYONE;
}

void ReaderWriterLockImpl::readUnlock() {
    Group& group = *_group;
    MonitorLock held(group.monitor);
    ASSERT_DESC(group.readers > 0, "readUnlock() without readLock().");
    if (--group.readers > 0) return;
    if (group.waitingWriters > 0) {
        group.turn = Group::WRITER;
        group.monitor.notifyAll();
    } else {
        group.turn = Group::ANYONE;
    }
}

void ReaderWriterLockImpl::writeLock() {
    Group& group = *_group;
    MonitorLock held(group.monitor);
    if (!group.writerMayEnter()) group.await(group.waitingWriters, [&group] { return group.writerMayEnter(); });
    group.writer = true;
    if (group.turn == Group::WRITER) group.turn = Group::ANYONE;
}

void ReaderWriterLockImpl::writeUnlock() {
    Group& group = *_group;
    MonitorLock held(group.monitor);
    ASSERT_DESC(group.writer, "writeUnlock() without writeLock().");
    group.writer = false;
    if (group.waitingReaders > 0) {
        group.turn = Group::READERS;
        group.monitor.notifyAll();
    } else if (group.waitingWriters > 0) {
        group.turn = Group::WRITER;
        group.monitor.notifyAll();
    } else {
        group.turn = Group::ANYONE;
    }
}

}  // namespace mutex
}  // namespace platform
