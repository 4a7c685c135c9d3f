/*
 * Tests removeOldestDumps, which deletes dumps that match a mask, oldest first by modification
 * time, until at most keep remain. It spares the named newest dump and returns how many it
 * removed. writeAged sets each file's times with utimensat, so the age order is independent of the
 * times written into the names. Each case starts from the same six files in a fresh folder and
 * compares the names left behind.
 */
#include "platform/windows/debug/DumpRetention.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FolderNames.h"
#include "support/TempFolder.h"

namespace {

// Only names of this shape count as dumps; notes.dmp and log.txt do not match, whatever their age.
const char MASK[] = "dump_threadid_*_time_*.dmp";

// A file whose modification time is seconds after the epoch.
void writeAged(const std::string& path, long seconds) {
    std::ofstream(path) << "dump";
    // Access and modification time are both set to the given second.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// The oldest dumps go first, by their time on disk and not by their names;
// other files, and the dump just written, stay whatever their age.
TEST(DumpRetention, TheOldestDumpsGoUntilTheBoundHolds) {
    // With keep 2, the two oldest by disk time (thread 2 at 1000, thread 3 at 2000) go. When
    // thread 2's dump is named newest, it is kept and still counts toward keep, so threads 3 and 4
    // go instead.
    const struct {
        const char* what;
        uint32_t keep;
        std::string newest;
        uint32_t removed;
        std::vector<std::string> left;
    } cases[] = {
        {"within the bound", 5, "", 0,
         {"dump_threadid_1_time_9.dmp", "dump_threadid_2_time_1.dmp", "dump_threadid_3_time_5.dmp",
          "dump_threadid_4_time_5.dmp", "log.txt", "notes.dmp"}},
        {"two too many", 2, "", 2,
         {"dump_threadid_1_time_9.dmp", "dump_threadid_4_time_5.dmp", "log.txt", "notes.dmp"}},
        {"the newest is kept even when it is the oldest", 2, "dump_threadid_2_time_1.dmp", 2,
         {"dump_threadid_1_time_9.dmp", "dump_threadid_2_time_1.dmp", "log.txt", "notes.dmp"}},
        {"none kept", 0, "", 4, {"log.txt", "notes.dmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempFolder dir;
        const std::string folder = dir.path() + "/";
        // Ages: the names' times say otherwise on purpose.
        writeAged(folder + "dump_threadid_1_time_9.dmp", 4000);
        writeAged(folder + "dump_threadid_2_time_1.dmp", 1000);
        writeAged(folder + "dump_threadid_3_time_5.dmp", 2000);
        writeAged(folder + "dump_threadid_4_time_5.dmp", 3000);
        writeAged(folder + "log.txt", 1);
        writeAged(folder + "notes.dmp", 1);
        // An empty newest protects no file. Otherwise the name is joined to the folder so it
        // matches the full path.
        const std::string newest = c.newest.empty() ? "" : folder + c.newest;
        EXPECT_EQ(c.removed, windows::debug::removeOldestDumps(folder, MASK, c.keep, newest));
        EXPECT_EQ(c.left, testsupport::namesIn(dir.path()));
    }
}

TEST(DumpRetention, AMissingFolderRemovesNothing) {
    testsupport::TempFolder dir;
    // A missing folder removes nothing and does not throw.
    EXPECT_EQ(0u, windows::debug::removeOldestDumps(dir / "missing/", MASK, 0, ""));
}

}  // namespace
