/*
 * Tests WriteDumpImpl, which writes a MiniDump to a path, together with MiniDumpImpl's text crash
 * report. The checks cover the report's contents, the replacement of an older file, the error
 * messages, and the removal of a partial file on failure. They also check that the dump is flushed
 * before write returns, and that failed flushes, failed closes and a device that takes no bytes
 * are all reported. dumpFromThread runs work under runGuarded on a named thread, so the report
 * describes that thread and its last structured exception. FailingMiniDump and the testsupport
 * injectors produce the failures.
 */
#include "platform/windows/debug/WriteDumpImpl.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SehFaults.h"
#include "foundation/io/FileDescriptor.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/windows/debug/MiniDumpException.h"
#include "platform/windows/debug/MiniDumpImpl.h"
#include "platform/windows/seh/StructuredException.h"
#include "support/DeathTestFolder.h"
#include "support/FailingClose.h"
#include "support/TempFolder.h"
#include "support/WatchedSync.h"

namespace {

using windows::debug::WriteDumpException;
using windows::debug::WriteDumpImpl;

std::string readFile(const std::string& path) { return testsupport::DeathTestFolder::readPath(path); }

// lstat does not follow links, so any entry at the path counts, including a folder.
bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// readlink does not add a terminator. The returned size gives the length, and one byte of the
// buffer stays spare; on failure the result is empty.
std::string executable() {
    char path[4096] = {0};
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : std::string();
}

// Writes a dump on a thread of its own named DumpThread, after work ran
// there inside a guard; returns the dump and the thread's id.
std::string dumpFromThread(const std::string& path, const std::function<void()>& work, uint32_t& threadId) {
    // The lambda captures path, work and threadId by reference, which holds because the thread is
    // joined before they go out of scope.
    std::thread([&] {
        pthread_setname_np(pthread_self(), "DumpThread");
        threadId = platform::thread::currentThreadId();
        // runGuarded catches the fault, so the thread survives and goes on to write its own dump.
        windows::seh::runGuarded([&] { work(); });
        windows::debug::MiniDumpImpl miniDump;
        WriteDumpImpl(&miniDump).write(path);
    }).join();
    return readFile(path);
}

// The dump of a fault tells a person where it happened.
TEST(Dump, OfAFaultNamesTheFaultingFunction) {
    testsupport::TempFolder dir;
    uint32_t threadId = 0;
    const std::string dump = dumpFromThread(dir / "fault.dmp", [] { sehfaults::readNull(); }, threadId);
    EXPECT_EQ(0u, dump.find("Quarvel crash dump\nTime: ")) << dump;
    EXPECT_NE(std::string::npos, dump.find("\nProcess id: " + std::to_string(::getpid()) + "\n"));
    EXPECT_NE(std::string::npos, dump.find("\nThread id: " + std::to_string(threadId) + "\n"));
    EXPECT_NE(std::string::npos, dump.find("\nThread name: DumpThread\n"));
    EXPECT_NE(std::string::npos, dump.find("\nExecutable: " + executable() + "\n"));
    // The fault section gives the exception code and the signal number together.
    const std::string::size_type fault =
        dump.find("\nLast structured exception of this thread:\nCode: 0xC0000005\nSignal: 11 ");
    ASSERT_NE(std::string::npos, fault) << dump;
    const std::string::size_type firstFrame = dump.find("\n  #0 ", fault);
    ASSERT_NE(std::string::npos, firstFrame);
    // Only the first frame's line is taken, to check that it names the faulting function.
    const std::string frameLine = dump.substr(firstFrame + 1, dump.find('\n', firstFrame + 1) - firstFrame - 1);
    EXPECT_NE(std::string::npos, frameLine.find("sehfaults::readNull()")) << frameLine;
    const std::string::size_type stack = dump.find("\nStack of this thread:\n  #0 ", fault);
    EXPECT_NE(std::string::npos, stack);
    const std::string::size_type map = dump.find("\nMemory map:\n", stack);
    ASSERT_NE(std::string::npos, map);
    // The executable's path must appear inside the memory map section.
    EXPECT_NE(std::string::npos, dump.find(executable(), map));
}

TEST(Dump, OfAThreadWithoutFaultsSaysSoAndReplacesAnOlderFile) {
    testsupport::TempFolder dir;
    {
        std::ofstream older(dir / "plain.dmp");
        // 20000 copies of 14 characters make 280000 bytes. Any leftover would show if the new dump
        // did not replace the whole file.
        for (int i = 0; i < 20000; ++i) older << "OLDER CONTENT ";
    }
    uint32_t threadId = 0;
    const std::string dump = dumpFromThread(dir / "plain.dmp", [] {}, threadId);
    EXPECT_EQ(0u, dump.find("Quarvel crash dump\n"));
    EXPECT_NE(std::string::npos, dump.find("\nLast structured exception of this thread: none\n\nStack of this thread:\n"));
    EXPECT_EQ(std::string::npos, dump.find("OLDER CONTENT"));
    struct stat status;
    ASSERT_EQ(0, ::stat((dir / "plain.dmp").c_str(), &status));
}

// A dump writer that fails after writing part of the dump.
class FailingMiniDump : public windows::debug::MiniDump {
public:
    explicit FailingMiniDump(std::function<void()> meanwhile = [] {}) : _meanwhile(std::move(meanwhile)) {}
    // Writes 7 bytes so that a partial file exists, runs the hook, then fails with errno set to
    // ENOSPC. WriteDumpImpl reports its own message with that errno.
    void writeDump(int file) override {
        if (::write(file, "partial", 7) != 7) std::abort();
        _meanwhile();
        errno = ENOSPC;
        throw WriteDumpException("Unable to create dump file using 'MiniDumpWriteDump'. ");
    }

private:
    std::function<void()> _meanwhile;
};

TEST(Dump, FailuresAreReportedAndLeaveNoFile) {
    testsupport::TempFolder dir;
    const std::string missingFolder = dir / "missing/dump.dmp";
    const std::string partial = dir / "partial.dmp";
    const std::string stuck = dir / "stuck.dmp";
    windows::debug::MiniDumpImpl realDump;
    FailingMiniDump failing;
    // The file turns into a folder meanwhile, so it cannot be deleted.
    FailingMiniDump failingStuck([&] {
        ::unlink(stuck.c_str());
        ::mkdir(stuck.c_str(), 0700);
    });
    const std::string noSpace = "Couldn't write dump.\n\nSystem error message: No space left on device. Error code: 28.";
    const struct {
        const char* what;
        windows::debug::MiniDump* miniDump;
        std::string path;
        std::string message;
        bool leavesFile;
    } cases[] = {
        {"no folder", &realDump, missingFolder,
         "Couldn't create a file to write a dump file to with name " + missingFolder +
             ".\n\nSystem error message: No such file or directory. Error code: 2.",
         false},
        {"the dump is not written", &failing, partial, noSpace, false},
        {"the partial file cannot be deleted", &failingStuck, stuck,
         noSpace + "Access was denied when trying to delete the file: " + stuck +
             "\nSystem error message: Permission denied. Error code: 13.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            WriteDumpImpl(c.miniDump).write(c.path);
            ADD_FAILURE() << "no exception";
        } catch (const WriteDumpException& e) {
            EXPECT_EQ(c.message, e.what());
        }
        // Every failure except the stuck one leaves nothing at the path.
        EXPECT_EQ(c.leavesFile, exists(c.path));
    }
}

// A dump is written through: on disk before write returns.
TEST(Dump, IsOnDiskBeforeItIsReportedWritten) {
    testsupport::TempFolder dir;
    windows::debug::MiniDumpImpl miniDump;
    // The first call empties the record, so only this write's syncs are counted.
    testsupport::takeSynced();
    WriteDumpImpl(&miniDump).write(dir / "synced.dmp");
    const std::vector<std::string> synced = testsupport::takeSynced();
    // "/synced.dmp" has 11 characters, and exactly one synced path must end with it.
    EXPECT_EQ(1, std::count_if(synced.begin(), synced.end(), [](const std::string& path) {
                  return path.size() >= 11 && path.compare(path.size() - 11, 11, "/synced.dmp") == 0;
              })) << synced.size() << " files flushed";
    EXPECT_EQ(0u, readFile(dir / "synced.dmp").find("Quarvel crash dump\n"));
}

// A dump file that cannot be flushed to disk or does not close cleanly may
// not hold the whole dump.
TEST(Dump, AFailedFlushOrCloseFailsTheDump) {
    testsupport::TempFolder dir;
    windows::debug::MiniDumpImpl miniDump;
    const struct {
        const char* what;
        std::function<void(bool)> fail;
    } cases[] = {
        {"flush", [](bool on) { testsupport::failNextSyncs(on ? 1 : 0); }},
        {"close", [](bool on) { testsupport::failNextCloses(on ? 1 : 0, "/failing.dmp"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.fail(true);
        try {
            WriteDumpImpl(&miniDump).write(dir / "failing.dmp");
            ADD_FAILURE() << "no exception";
        } catch (const WriteDumpException& e) {
            EXPECT_STREQ("Couldn't write dump.\n\nSystem error message: Input/output error. Error code: 5.", e.what());
        }
        // The injector is switched off before the check so that the next case and later tests are
        // not affected.
        c.fail(false);
        EXPECT_FALSE(exists(dir / "failing.dmp"));
    }
}

TEST(Dump, AFileThatTakesNothingFailsTheDump) {
    // /dev/full rejects every write with ENOSPC.
    io::FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    windows::debug::MiniDumpImpl miniDump;
    try {
        miniDump.writeDump(full.get());
        ADD_FAILURE() << "no exception";
    } catch (const WriteDumpException& e) {
        // errno still holds ENOSPC when the exception reaches the caller, and the message adds the
        // system text to the fixed prefix.
        EXPECT_EQ(ENOSPC, errno);
        EXPECT_STREQ(
            "Unable to create dump file using 'MiniDumpWriteDump'. System error message: No space left on device. "
            "Error code: 28.",
            e.what());
    }
}

}  // namespace
