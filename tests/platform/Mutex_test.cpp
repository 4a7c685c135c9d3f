#include "platform/platform/mutex/MutexImpl.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/platform/mutex/AutoLock.h"
#include "platform/platform/mutex/CriticalSection.h"
#include "platform/platform/mutex/MutexException.h"
#include "platform/platform/mutex/ReaderAutoLock.h"
#include "platform/platform/mutex/ReaderLock.h"
#include "platform/platform/mutex/WriterAutoLock.h"
#include "platform/platform/mutex/WriterLock.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/platform/thread/StopRequest.h"
#include "support/CapturedAssertions.h"
#include "support/ErrorText.h"

namespace {

namespace fs = std::filesystem;
using platform::mutex::MutexException;
using platform::mutex::MutexImpl;
using platformtest::completes;
using platformtest::Gate;
using platformtest::LockFolder;
using platformtest::staysBlocked;
using namespace std::chrono_literals;

const char NAME[] = ".:classifiers:spam.dat";

// Every test runs once with an unnamed and once with a named mutex.
class MutexKinds : public ::testing::TestWithParam<const char*> {
protected:
    LockFolder _locks;
};

INSTANTIATE_TEST_SUITE_P(Mutex, MutexKinds, ::testing::Values(nullptr, NAME),
                         [](const auto& kind) { return std::string(kind.param ? "Named" : "Unnamed"); });

std::string notOwnerText(uint32_t owner, uint32_t caller) {
    return "Error unlocking the mutex. The thread calling unlock() was not the thread that lock()ed the mutex.\n"
           "The thread that locked the mutex has id: " +
           std::to_string(owner) + "\nThe thread unlocking has id: " + std::to_string(caller);
}

TEST_P(MutexKinds, UnlockByAnotherThreadNamesBothAndChangesNothing) {
    MutexImpl mutex(GetParam());
    Gate locked, tried;
    uint32_t owner = 0;
    bool ownerUnlocked = false;
    std::thread holder([&] {
        mutex.lock();
        owner = platform::thread::currentThreadId();
        locked.open();
        tried.wait();
        mutex.unlock();
        ownerUnlocked = true;
    });
    ASSERT_TRUE(locked.wait());
    const uint32_t me = platform::thread::currentThreadId();
    try {
        mutex.unlock();
        ADD_FAILURE() << "no exception";
    } catch (const MutexException& e) {
        EXPECT_EQ(notOwnerText(owner, me), e.what());
    }
    // Still held by its owner.
    auto other = std::async(std::launch::async, [&] {
        mutex.lock();
        mutex.unlock();
    });
    EXPECT_TRUE(staysBlocked(other));
    tried.open();
    holder.join();
    EXPECT_TRUE(ownerUnlocked);
    EXPECT_TRUE(completes(other));

    // A free mutex has no owner.
    try {
        mutex.unlock();
        ADD_FAILURE() << "no exception";
    } catch (const MutexException& e) {
        EXPECT_EQ(notOwnerText(0, me), e.what());
    }
}

// The holder of a lock may take it again; another thread gets it only after
// as many unlocks.
void expectRecursiveForItsHolder(platform::mutex::Mutex& mutex) {
    mutex.lock();
    mutex.lock();
    auto other = std::async(std::launch::async, [&] {
        mutex.lock();
        mutex.unlock();
    });
    mutex.unlock();
    EXPECT_TRUE(staysBlocked(other));
    mutex.unlock();
    EXPECT_TRUE(completes(other));
}

TEST_P(MutexKinds, OwnerLocksAgainAndNeedsAsManyUnlocks) {
    MutexImpl mutex(GetParam());
    expectRecursiveForItsHolder(mutex);
}

TEST_P(MutexKinds, DestroyingALockedMutexIsAnAssertion) {
    testsupport::CapturedAssertions captured;
    {
        MutexImpl mutex(GetParam());
        mutex.lock();
    }
    EXPECT_TRUE(captured.anyMentions("_lockCount == 0"));
}

// Whether nobody holds the lock file of a named mutex: another open file of
// it takes the lock at once.
bool lockFileIsFree(MutexImpl& mutex) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", mutex.handle());
    const int other = ::open(fs::read_symlink(link).c_str(), O_RDWR | O_CLOEXEC);
    if (other < 0) return false;
    const bool free = ::flock(other, LOCK_EX | LOCK_NB) == 0;
    ::close(other);
    return free;
}

TEST_P(MutexKinds, AThreadThatEndsHoldingItAbandonsItAndTheNextLockerIsTold) {
    MutexImpl mutex(GetParam());
    std::thread([&] {
        mutex.lock();
        mutex.lock();
    }).join();
    try {
        mutex.lock();
        ADD_FAILURE() << "no exception";
    } catch (const MutexException& e) {
        EXPECT_EQ("Error locking the mutex: " + platform::errorresources::systemErrorText(EOWNERDEAD), e.what());
    }
    if (GetParam()) {
        EXPECT_TRUE(lockFileIsFree(mutex));
    }
    // Free again, for this thread and any other.
    expectRecursiveForItsHolder(mutex);
    auto other = std::async(std::launch::async, [&] {
        mutex.lock();
        mutex.unlock();
    });
    EXPECT_TRUE(completes(other));
}

TEST_P(MutexKinds, AutoLockHoldsForItsScope) {
    MutexImpl mutex(GetParam());
    std::future<void> other;
    {
        platform::mutex::AutoLock<platform::mutex::Mutex> guard(&mutex);
        other = std::async(std::launch::async, [&] { platform::mutex::AutoLock<platform::mutex::Mutex> inner(&mutex); });
        EXPECT_TRUE(staysBlocked(other));
    }
    EXPECT_TRUE(completes(other));
}

TEST(NamedMutex, MutexesOfOneNameExcludeEachOtherButNotOtherNames) {
    LockFolder locks;
    MutexImpl first(NAME);
    MutexImpl other("something else");
    first.lock();
    auto otherName = std::async(std::launch::async, [&] {
        other.lock();
        other.unlock();
    });
    EXPECT_TRUE(completes(otherName));
    auto sameName = std::async(std::launch::async, [&] {
        MutexImpl second(NAME);
        second.lock();
        second.unlock();
    });
    EXPECT_TRUE(staysBlocked(sameName));
    first.unlock();
    EXPECT_TRUE(completes(sameName));
}

// Waits for the child and tells whether it ended with exit code 0.
bool childSucceeded(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NamedMutex, ExcludesAnotherProcessAndIsReleasedWhenItsHolderDies) {
    LockFolder locks;
    MutexImpl mine(NAME);
    mine.lock();
    int report[2];
    ASSERT_EQ(0, ::pipe(report));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the lock as soon as it can, says so, and ends
        // without giving it back.
        ::close(report[0]);
        try {
            MutexImpl theirs(NAME);
            theirs.lock();
            const char locked = 'L';
            ::_exit(::write(report[1], &locked, 1) == 1 ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    ::close(report[1]);
    auto childLocked = std::async(std::launch::async, [&] {
        char c = 0;
        return ::read(report[0], &c, 1) == 1 && c == 'L';
    });
    EXPECT_TRUE(staysBlocked(childLocked));
    mine.unlock();
    ASSERT_TRUE(completes(childLocked));
    EXPECT_TRUE(childLocked.get());
    EXPECT_TRUE(childSucceeded(child));
    ::close(report[0]);
    // The child died holding the lock.
    auto relocked = std::async(std::launch::async, [&] {
        mine.lock();
        mine.unlock();
    });
    EXPECT_TRUE(completes(relocked));
}

// The lock files in the lock folder; the test fails for anything else there.
std::set<std::string> lockFilesIn(const LockFolder& locks) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(locks.root().path())) {
        const fs::path relative = fs::relative(entry.path(), locks.root().path());
        if (relative == "locks") continue;
        EXPECT_EQ("locks", relative.parent_path().string()) << relative;
        EXPECT_TRUE(entry.is_regular_file()) << relative;
        EXPECT_TRUE(std::regex_match(relative.filename().string(), std::regex("[0-9a-f]{3}\\.lock"))) << relative;
        files.insert(relative.filename().string());
    }
    return files;
}

ino_t lockFileOf(MutexImpl& mutex) {
    struct stat status{};
    EXPECT_EQ(0, ::fstat(mutex.handle(), &status));
    return status.st_ino;
}

TEST(NamedMutex, NamesOnlyPickHashedFilesInsideTheLockFolder) {
    LockFolder locks;
    const std::vector<std::string> names = {
        "../../x", "a/b", "/etc/passwd", std::string(300, 'n'), ".", "..", "", NAME, ".:CLASSIFIERS:spam.dat",
    };
    std::vector<std::unique_ptr<MutexImpl>> mutexes;
    for (const std::string& name : names) {
        mutexes.emplace_back(new MutexImpl(name.c_str()));
        mutexes.back()->lock();
        mutexes.back()->unlock();
    }
    // A second mutex of a name uses the same file.
    MutexImpl again(NAME);
    EXPECT_EQ(lockFileOf(*mutexes[7]), lockFileOf(again));

    EXPECT_EQ(names.size(), lockFilesIn(locks).size());
    EXPECT_FALSE(fs::exists(locks.root() / "x"));
    struct stat folder{};
    ASSERT_EQ(0, ::stat(locks.path().c_str(), &folder));
    EXPECT_EQ(0700u, folder.st_mode & 0777u);
    EXPECT_EQ(-1, MutexImpl().handle());
}

TEST(NamedMutex, ManyNamesShareABoundedSetOfLockFiles) {
    LockFolder locks;
    const int NAMES = 5000;
    for (int i = 0; i < NAMES; ++i) {
        const std::string name = ".:classifiers:client" + std::to_string(i) + ".dat";
        MutexImpl mutex(name.c_str());
        mutex.lock();
        mutex.unlock();
    }
    const std::size_t files = lockFilesIn(locks).size();
    EXPECT_LE(files, MutexImpl::LOCK_FILES);
    EXPECT_GT(files, MutexImpl::LOCK_FILES / 2) << "the names spread over the files";
}

// Its holder may lock a named mutex again through every object of its lock
// file; another thread gets it only once every one of them is unlocked.
TEST(NamedMutex, ItsHolderLocksItAgainThroughAnotherObject) {
    LockFolder locks;
    // A name of another text whose lock file is NAME's.
    std::string sharing;
    {
        MutexImpl named(NAME);
        for (int i = 0; sharing.empty() && i < 100000; ++i) {
            const std::string candidate = "other" + std::to_string(i);
            MutexImpl probe(candidate.c_str());
            if (lockFileOf(probe) == lockFileOf(named)) sharing = candidate;
        }
    }
    ASSERT_FALSE(sharing.empty());
    for (const std::string& second : {std::string(NAME), sharing}) {
        SCOPED_TRACE(second);
        MutexImpl first(NAME);
        MutexImpl other(second.c_str());
        Gate held, dropOther, otherDropped, dropFirst;
        std::thread holder([&] {
            first.lock();
            other.lock();
            other.lock();
            held.open();
            dropOther.wait();
            other.unlock();
            other.unlock();
            otherDropped.open();
            dropFirst.wait();
            first.unlock();
        });
        ASSERT_TRUE(held.wait()) << "the holder waits for itself";
        auto waiter = std::async(std::launch::async, [&] {
            MutexImpl theirs(second.c_str());
            theirs.lock();
            theirs.unlock();
        });
        EXPECT_TRUE(staysBlocked(waiter));
        dropOther.open();
        ASSERT_TRUE(otherDropped.wait());
        EXPECT_TRUE(staysBlocked(waiter));
        dropFirst.open();
        EXPECT_TRUE(completes(waiter));
        holder.join();
    }
}

// Who holds the named mutex that a thread waits for.
enum class Holder {
    // Another thread of the process: the waiter queues in the process.
    AnotherThread,
    // Another open file of the lock file, as another process has: the waiter
    // waits for the lock file itself.
    AnotherProcess,
};

// The mutex NAME held for a waiter as holder says, for the holder's life.
class HeldFor {
public:
    explicit HeldFor(Holder holder) {
        if (holder == Holder::AnotherThread) {
            _thread = std::thread([this] {
                MutexImpl mutex(NAME);
                mutex.lock();
                _held.open();
                _release.wait();
                mutex.unlock();
            });
            EXPECT_TRUE(_held.wait());
            return;
        }
        MutexImpl made(NAME);
        const std::string file = "/proc/self/fd/" + std::to_string(made.handle());
        _file = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_LE(0, _file);
        EXPECT_EQ(0, ::flock(_file, LOCK_EX));
    }
    ~HeldFor() { release(); }
    HeldFor(const HeldFor&) = delete;
    HeldFor& operator=(const HeldFor&) = delete;

    void release() {
        if (_thread.joinable()) {
            _release.open();
            _thread.join();
        }
        if (_file >= 0) ::close(_file);
        _file = -1;
    }

private:
    std::thread _thread;
    Gate _held, _release;
    int _file = -1;
};

// A thread that watches a stop request and has to wait for a named mutex
// gives up without it and throws WaitStoppedException: at once when the
// request came before, within a second of it while another process holds
// the mutex, and as soon as the thread of this process that holds it lets
// go. The mutex stays its holder's, and a waiter that gave up never takes
// it. (The server's requests would otherwise keep a stopping server waiting
// for another server's long write, and for each other.)
TEST(NamedMutex, AWaitOfAThreadAskedToStopEndsWithoutTheMutex) {
    const struct {
        const char* what;
        Holder holder;
        bool requestFirst;
    } cases[] = {
        {"another thread holds it, asked during the wait", Holder::AnotherThread, false},
        {"another thread holds it, asked before", Holder::AnotherThread, true},
        {"another process holds it, asked during the wait", Holder::AnotherProcess, false},
        {"another process holds it, asked before", Holder::AnotherProcess, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LockFolder locks;
        HeldFor held(c.holder);
        platform::thread::StopRequest stop;
        if (c.requestFirst) stop.request();
        auto waiter = std::async(std::launch::async, [&] {
            const platform::thread::WatchedStop watching(stop);
            MutexImpl mutex(NAME);
            try {
                mutex.lock();
            } catch (const platform::mutex::WaitStoppedException& e) {
                return std::string(e.what());
            }
            mutex.unlock();
            return std::string("taken");
        });
        const bool endsWhileHeld = c.requestFirst || c.holder == Holder::AnotherProcess;
        if (!c.requestFirst) {
            EXPECT_TRUE(staysBlocked(waiter));
            stop.request();
        }
        if (!endsWhileHeld) held.release();
        const bool ended = waiter.wait_for(1s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the wait went on";
        // A waiter that went on gets the mutex now and ends.
        if (!ended) held.release();
        ASSERT_TRUE(completes(waiter));
        EXPECT_EQ("The wait for the mutex was given up: its thread was asked to stop.", waiter.get());
        if (!ended) continue;

        auto next = std::async(std::launch::async, [&] {
            MutexImpl mutex(NAME);
            mutex.lock();
            mutex.unlock();
        });
        if (endsWhileHeld) {
            EXPECT_TRUE(staysBlocked(next)) << "the holder lost the mutex";
            held.release();
        }
        EXPECT_TRUE(completes(next));
    }
}

// A thread that watches request waits for mutex until release() lets it
// have it.
template <class Release>
void expectWaitsUntil(MutexImpl& mutex, const platform::thread::StopRequest& request, Release release) {
    auto waiter = std::async(std::launch::async, [&] {
        const platform::thread::WatchedStop watching(request);
        mutex.lock();
        mutex.unlock();
    });
    EXPECT_TRUE(staysBlocked(waiter));
    release();
    EXPECT_TRUE(completes(waiter));
}

// A stop request ends waits, nothing else: a thread that watches one takes a
// named mutex that is free, and its own again, even once asked to stop; it
// still waits for a holder that lets go, and for an unnamed mutex (which
// guards short work, as the log's) whatever its request says.
TEST(NamedMutex, AStopRequestOnlyEndsWaits) {
    LockFolder locks;
    platform::thread::StopRequest stop;
    MutexImpl named(NAME);
    MutexImpl unnamed;
    {
        const platform::thread::WatchedStop watching(stop);
        stop.request();
        named.lock();
        named.lock();
        named.unlock();
        named.unlock();
    }
    const platform::thread::StopRequest notAsked;
    for (const Holder holder : {Holder::AnotherThread, Holder::AnotherProcess}) {
        HeldFor held(holder);
        expectWaitsUntil(named, notAsked, [&] { held.release(); });
    }
    unnamed.lock();
    expectWaitsUntil(unnamed, stop, [&] { unnamed.unlock(); });
}

// A lock folder that others could change is refused by every named mutex,
// and by the check that the server makes at start-up, which names it.
TEST(NamedMutex, RefusesAFolderOthersCouldChange) {
    struct Case {
        const char* what;
        void (*prepare)(const testsupport::TempFolder& root, const std::string& locks);
        int error;
    };
    const Case cases[] = {
        {"writable by others",
         [](const testsupport::TempFolder&, const std::string& locks) {
             fs::create_directory(locks);
             fs::permissions(locks, fs::perms::all);
         },
         EACCES},
        {"writable by the group",
         [](const testsupport::TempFolder&, const std::string& locks) {
             fs::create_directory(locks);
             fs::permissions(locks, fs::perms::owner_all | fs::perms::group_write);
         },
         EACCES},
        {"a link to a folder",
         [](const testsupport::TempFolder& root, const std::string& locks) {
             fs::create_directory(root / "real");
             fs::permissions(root / "real", fs::perms::owner_all);
             fs::create_directory_symlink(root / "real", locks);
         },
         ENOTDIR},
        {"a file",
         [](const testsupport::TempFolder&, const std::string& locks) {
             std::ofstream(locks) << "x";
         },
         ENOTDIR},
        // Made first by another user, as anyone may in /tmp (only root can
        // give a folder away).
        {"another user's",
         [](const testsupport::TempFolder&, const std::string& locks) {
             fs::create_directory(locks);
             fs::permissions(locks, fs::perms::owner_all);
             if (::chown(locks.c_str(), 65534, 65534) != 0) fs::remove(locks);
         },
         EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LockFolder locks;
        c.prepare(locks.root(), locks.path());
        if (!fs::exists(fs::symlink_status(locks.path()))) {
            EXPECT_NE(0u, ::geteuid()) << "only root gives folders away";
            continue;
        }
        try {
            MutexImpl mutex(NAME);
            ADD_FAILURE() << "no exception";
        } catch (const MutexException& e) {
            EXPECT_EQ("Error creating the mutex. " + platform::errorresources::systemErrorText(c.error), e.what());
        }
        try {
            platform::mutex::checkLockFolder();
            ADD_FAILURE() << "no exception";
        } catch (const MutexException& e) {
            EXPECT_EQ("The lock folder '" + locks.path() +
                          "' cannot be used: it must be a folder of this user that no other user may write to "
                          "(QUARVEL_LOCK_DIR chooses another). " +
                          platform::errorresources::systemErrorText(c.error),
                      e.what());
        }
    }
    // A missing one is made for this user alone.
    LockFolder locks;
    EXPECT_NO_THROW(platform::mutex::checkLockFolder());
    struct stat folder{};
    ASSERT_EQ(0, ::stat(locks.path().c_str(), &folder));
    EXPECT_EQ(0700u, folder.st_mode & 0777u);
}

// Every process would find a relative lock folder from its own working
// folder: the check refuses it, before it makes anything.
TEST(NamedMutex, TheCheckRefusesARelativeLockFolder) {
    LockFolder locks;
    platformtest::WorkingFolder working;
    for (const char* relative : {"locks", "./locks", "../locks"}) {
        SCOPED_TRACE(relative);
        ::setenv("QUARVEL_LOCK_DIR", relative, 1);
        EXPECT_EQ(std::string("The lock folder '") + relative +
                      "' cannot be used: QUARVEL_LOCK_DIR must name it by an absolute path, so that every server "
                      "that shares a classifier folder takes the same lock files.",
                  testsupport::errorOf<MutexException>([] { platform::mutex::checkLockFolder(); }));
        EXPECT_FALSE(fs::exists(relative));
    }
}

TEST(CriticalSection, HolderMayEnterAgainOthersWait) {
    platform::mutex::CriticalSection section;
    expectRecursiveForItsHolder(section);
}

// A lock that counts its calls and fails where it is told to.
class Recorder : public platform::mutex::Mutex,
                 public platform::mutex::ReaderLock,
                 public platform::mutex::WriterLock {
public:
    void lock() override { act(_locks, _failLock); }
    void unlock() override { act(_unlocks, _failUnlock); }
    void readLock() override { act(_locks, _failLock); }
    void readUnlock() override { act(_unlocks, _failUnlock); }
    void writeLock() override { act(_locks, _failLock); }
    void writeUnlock() override { act(_unlocks, _failUnlock); }

    int _locks = 0;
    int _unlocks = 0;
    bool _failLock = false;
    bool _failUnlock = false;

private:
    static void act(int& count, bool fail) {
        ++count;
        if (fail) throw MutexException("failed");
    }
};

TEST(ScopedLocks, ALockThatFailsLeavesNothingToRelease) {
    Recorder lock;
    lock._failLock = true;
    EXPECT_THROW(platform::mutex::AutoLock<platform::mutex::Mutex> guard(&lock), MutexException);
    EXPECT_THROW(platform::mutex::ReaderAutoLock guard(&lock), MutexException);
    EXPECT_THROW(platform::mutex::WriterAutoLock guard(&lock), MutexException);
    EXPECT_EQ(3, lock._locks);
    EXPECT_EQ(0, lock._unlocks);
}

TEST(ScopedLocks, ReaderAndWriterGuardsTurnAFailedReleaseIntoAnAssertion) {
    testsupport::CapturedAssertions captured;
    Recorder lock;
    lock._failUnlock = true;
    { platform::mutex::ReaderAutoLock guard(&lock); }
    { platform::mutex::WriterAutoLock guard(&lock); }
    EXPECT_EQ(2, lock._unlocks);
    ASSERT_EQ(2u, captured.reports().size());
    EXPECT_TRUE(captured.anyMentions("false"));
}

}  // namespace
