/*
 * Tests the POSIX file services (loading, saving, sizing, existence checks, removal and
 * letter-case lookup) against real files in a fresh temporary folder for each test. Each test
 * builds its files with the plain helpers from the test support header, calls one service, and
 * compares any exception text with the layout that detailed() builds, which reads the current
 * folder when the comparison is made. Saves replace their target through temporary files. To check
 * this, some tests fork children that are killed, limited in file size or memory, or run alongside
 * threads, and then list the folder with rawListing to see that no temporary is left. Failures
 * injected through failNextCloses apply to the next close calls of the whole process, so the test
 * that sets them resets the count straight afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "support/Sanitizers.h"
#include "support/StartLine.h"
#include "foundation/io/FileDescriptor.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/windows/file/FileEnumeratorImpl.h"
#include "foundation/windows/file/FindFilesImpl.h"
#include "foundation/windows/file/FolderListing.h"
#include "support/FailingClose.h"

namespace {

using filetest::errorOf;
using filetest::TempFolder;
using filetest::bytes;
using filetest::readText;
using filetest::writeText;

using filetest::detailed;
using filetest::OPEN_READ;
using filetest::OPEN_WRITE;
using filetest::WRITE;

// Wraps LoadFileImpl so tests compare text. A count of 0 loads the whole file; any other count
// loads that many leading bytes, or fails when the file is shorter.
std::string load(const std::string& path, uint32_t count = 0) {
    std::vector<char> data = io::filesystem::LoadFileImpl().load(path, count);
    return std::string(data.begin(), data.end());
}

// Mode 0 replaces the file. Other values are OPEN_MODE_* bits, and the value 8 used below behaves
// as append, as AppendCreatesAMissingFile shows.
void save(const std::string& path, const std::string& text, uint32_t mode = 0) {
    io::filesystem::SaveFileImpl().save(path, bytes(text), mode);
}

// What the system's own listings show of a folder.
std::vector<std::string> listed(const std::string& folder) {
    std::vector<std::string> names;
    // The enumerator returns each path as folder + "/" + name, so cutting folder.size() + 1
    // characters leaves the bare name: for folder "/tmp/x" and path "/tmp/x/a.dat" this gives
    // "a.dat".
    for (const std::string& path : windows::file::FileEnumeratorImpl().getFiles(folder, "*"))
        names.push_back(path.substr(folder.size() + 1));
    return names;
}

TEST(LoadFile, LoadsWholeFilesAndPrefixes) {
    TempFolder dir;
    writeText(dir / "empty", "");
    writeText(dir / "text", "hello world");
    // An empty file with count 0 gives an empty text, not a failure.
    EXPECT_EQ("", load(dir / "empty"));
    EXPECT_EQ("hello world", load(dir / "text"));
    // A count of 5 out of 11 bytes gives the prefix "hello". A count equal to the size is
    // accepted; only a larger count fails, as the next test shows.
    EXPECT_EQ("hello", load(dir / "text", 5));
    EXPECT_EQ("hello world", load(dir / "text", 11));
}

TEST(LoadFile, FailuresCarryTheDetailedText) {
    TempFolder dir;
    writeText(dir / "empty", "");
    writeText(dir / "short", "abc");
    filetest::makeFolder(dir / "folder");
    // Each case gives a path, a count and the whole expected text. The empty path fails before any
    // system call, so its text has no filename or system part. For files shorter than the count
    // the system part reads Success with code 0, because no call failed.
    struct Case {
        std::string path;
        uint32_t count;
        std::string expected;
    } cases[] = {
        {"", 0, "Cannot load file. No filename specified."},
        {dir / "missing", 0,
         detailed(OPEN_READ, dir / "missing", "No such file or directory. Error code: 2.", "Opening the file failed.")},
        {dir / "nofolder/file", 0,
         detailed(OPEN_READ, dir / "nofolder/file", "No such file or directory. Error code: 2.",
                  "Opening the file failed.")},
        {dir / "folder", 0,
         detailed(OPEN_READ, dir / "folder", "Permission denied. Error code: 13.",
                  "The path names a folder, not a file.")},
        {dir / "empty", 1,
         detailed("Tried to read a larger number of bytes from a file that it contained. Tried to read : 1 File size: 0",
                  dir / "empty", "Success. Error code: 0.", "None.")},
        {dir / "short", 4,
         detailed("Tried to read a larger number of bytes from a file that it contained. Tried to read : 4 File size: 3",
                  dir / "short", "Success. Error code: 0.", "None.")},
    };
    // errorOf runs the lambda and yields the failure's text as a string. The path is streamed out
    // so that a failing case names itself.
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, errorOf<io::filesystem::LoadFileExceptionImpl>([&] { load(c.path, c.count); }))
            << c.path;
    }
}

// What is not a regular file is refused at once, naming the path: a pipe
// without a writer used to block the load for ever.
TEST(LoadFile, OnlyRegularFilesAreLoadedAndNothingBlocks) {
    TempFolder dir;
    // A FIFO that no process writes to. Both expected texts name the sizing step with error 29, so
    // the kind of path is recognised when its size is taken.
    ASSERT_EQ(0, ::mkfifo((dir / "pipe").c_str(), 0600));
    // The link is followed, so the load sees the device /dev/null and not a link.
    ASSERT_EQ(0, ::symlink("/dev/null", (dir / "device").c_str()));
    const char* const sizing = "An error occurred while trying to get the size of the file.";
    const char* const notRegular = "The path names a pipe, a socket or a device, not a file.";
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {dir / "pipe", detailed(sizing, dir / "pipe", "Illegal seek. Error code: 29.", notRegular)},
        {dir / "device", detailed(sizing, dir / "device", "Illegal seek. Error code: 29.", notRegular)},
    };
    for (const Case& c : cases) {
        // Each load runs on its own thread so that a load that blocks cannot hang the test run;
        // wait_for limits the wait to 20 seconds.
        auto loading = std::async(std::launch::async, [&c] {
            return errorOf<io::filesystem::LoadFileExceptionImpl>([&c] { load(c.path); });
        });
        if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A writer lets a load that waits on the pipe go on, so the test
            // ends with its failure instead of hanging.
            io::FileDescriptor writer(::open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the load of " << c.path << " blocked";
        }
        // get() waits for the thread to end. In the blocked case it comes only after the writer
        // has been opened and closed, so the load can finish.
        EXPECT_EQ(c.expected, loading.get()) << c.path;
    }
}

// The bytes of a file become a text, which holds less than 1 GiB in a 32-bit
// build: a larger file is refused by its size, before anything is read.
TEST(LoadFile, FilesLargerThanATextCanHoldAreRefused) {
    TempFolder dir;
    // The limit is 2^30 - 1 bytes in a 32-bit build and 2^31 - 1 otherwise; the file is then made
    // one byte larger than the limit.
    const uint64_t limit = sizeof(void*) == 4 ? 1073741823u : 2147483647u;
    const std::string file = dir / "huge.txt";
    {
        io::FileDescriptor created(::open(file.c_str(), O_WRONLY | O_CREAT, 0600));
        // ftruncate sets the size without writing any data.
        ASSERT_EQ(0, ::ftruncate(created.get(), static_cast<off_t>(limit + 1)));
    }
    const std::string expected =
        detailed("Could not load the file because the file size was too big. The file size is " +
                     std::to_string(limit + 1) + ". The file cannot be bigger than " + std::to_string(limit) +
                     " bytes.",
                 file, "Success. Error code: 0.", "None.");
    EXPECT_EQ(expected, errorOf<io::filesystem::LoadFileExceptionImpl>([&] { load(file); }));
    // An explicit count equal to the whole size is refused with the same text, so the size check
    // does not depend on the count.
    EXPECT_EQ(expected, errorOf<io::filesystem::LoadFileExceptionImpl>([&] { load(file, static_cast<uint32_t>(limit + 1)); }));
}

#if !QUARVEL_SANITIZED
// A file the process has no room for is refused with its name, not left to
// end the program as an allocation failure elsewhere.
TEST(LoadFile, AFileWithoutRoomInMemoryIsRefusedWithItsName) {
    TempFolder dir;
    const std::string file = dir / "large.txt";
    {
        io::FileDescriptor created(::open(file.c_str(), O_WRONLY | O_CREAT, 0600));
        // 512 << 20 is 536870912 bytes, the size named in the expected text.
        ASSERT_EQ(0, ::ftruncate(created.get(), 512 << 20));
    }
    // The address-space limit is set only in a forked child, so the test process keeps its own
    // limit. The child reports through its exit code alone.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for the program as it is and some more, not for the file.
        unsigned long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        // room is the current page count times the page size, plus 128 MiB. For example, 10000
        // pages of 4096 bytes give about 41 MB + 128 MiB, well below the 512 MiB file.
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (128u << 20);
        struct rlimit space = {room, room};
        std::string error;
        // If the page count could not be read or the limit could not be set, error stays empty and
        // the child exits with 1. The test then fails instead of passing without a check.
        if (pages != 0 && ::setrlimit(RLIMIT_AS, &space) == 0) {
            error = errorOf<io::filesystem::LoadFileExceptionImpl>([&] { load(file); });
        }
        // rfind(expected, 0) == 0 tests that the text starts with the description. The child does
        // not rebuild the filename and folder parts, so it only searches the rest for the ENOMEM
        // text.
        const std::string expected =
            "Could not load the file because there was not enough memory to hold it. The file size is 536870912.";
        ::_exit(error.rfind(expected, 0) == 0 && error.find("Cannot allocate memory. Error code: 12.") != std::string::npos
                    ? 0
                    : 1);
    }
    // A child that is still running after 60 seconds is killed and -1 comes back, which WIFEXITED
    // below does not accept as a normal exit.
    const int status = filetest::waitForChild(child, 60000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
#endif

TEST(LoadFile, RelativeNamesShowTheCurrentFolder) {
    TempFolder dir;
    // The current folder changes only for this scope and is restored when inside is destroyed.
    filetest::ScopedCurrentFolder inside(dir.path());
    const std::string error = errorOf<io::filesystem::LoadFileException>([] { load("missing.dat"); });
    EXPECT_EQ(detailed(OPEN_READ, "missing.dat", "No such file or directory. Error code: 2.", "Opening the file failed."),
              error);
    // The text repeats the relative name as it was given and adds the current folder with a
    // trailing slash, so a reader of the message can find the file.
    EXPECT_NE(std::string::npos, error.find("\nCurrent Working Directory: '" + dir.path() + "/'.\n"));
}

TEST(SaveFile, ReplacesAppendsAndUpdates) {
    TempFolder dir;
    const std::string file = dir / "data";
    save(file, "first");
    // A second plain save replaces the content whole, without appending.
    save(file, "second");
    EXPECT_EQ("second", readText(file));

    save(file, "+more", io::filesystem::OPEN_MODE_APPEND);
    EXPECT_EQ("second+more", readText(file));
    // Appending an empty text leaves the file unchanged.
    save(file, "", io::filesystem::OPEN_MODE_APPEND);
    EXPECT_EQ("second+more", readText(file));

    // In and out without truncation overwrite the start and keep the rest.
    save(file, "SE", io::filesystem::OPEN_MODE_IN);
    EXPECT_EQ("SEcond+more", readText(file));
    // With OPEN_MODE_AT_END the update writes after the last byte, so "!" lands after "more".
    save(file, "!", io::filesystem::OPEN_MODE_IN | io::filesystem::OPEN_MODE_AT_END);
    EXPECT_EQ("SEcond+more!", readText(file));

    // A plain save of an empty text leaves an empty file, not a removed one.
    save(file, "");
    EXPECT_EQ("", readText(file));
    // Only the target is listed, so none of the replacing saves left a temporary file.
    EXPECT_EQ((std::vector<std::string>{"data"}), filetest::rawListing(dir.path()));
}

TEST(SaveFile, AppendCreatesAMissingFile) {
    TempFolder dir;
    // Mode 8 appends: the first save creates the missing file, and the second adds to it.
    save(dir / "log.txt", "line 1\n", 8);
    save(dir / "log.txt", "line 2\n", 8);
    EXPECT_EQ("line 1\nline 2\n", readText(dir / "log.txt"));
}

TEST(SaveFile, ReplacingKeepsThePermissionsOfTheFile) {
    TempFolder dir;
    writeText(dir / "kept", "old");
    ASSERT_EQ(0, ::chmod((dir / "kept").c_str(), 0640));
    save(dir / "kept", "new");
    struct stat info;
    ASSERT_EQ(0, ::stat((dir / "kept").c_str(), &info));
    // The replaced file keeps the mode 0640 set above, even though the save goes through a new
    // file.
    EXPECT_EQ(0640u, info.st_mode & 07777);

    save(dir / "fresh", "new");
    // The umask can only be read by setting it, so it is set to 0 and the old value is put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(0, ::stat((dir / "fresh").c_str(), &info));
    // With the common umask 022 this gives 0666 & ~022 = 0644.
    EXPECT_EQ(0666u & ~mask, info.st_mode & 07777);
}

TEST(SaveFile, ReplacingThroughALinkReplacesTheFileItNames) {
    TempFolder dir;
    writeText(dir / "target", "old");
    ASSERT_EQ(0, ::symlink((dir / "target").c_str(), (dir / "link").c_str()));
    save(dir / "link", "new");
    struct stat info;
    // lstat shows that the link is still a link after the save, and the new text is in the target.
    // The save replaced the file the link names and left the link in place.
    ASSERT_EQ(0, ::lstat((dir / "link").c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ("new", readText(dir / "target"));
}

TEST(SaveFile, OpenFailuresCarryTheDetailedText) {
    TempFolder dir;
    filetest::makeFolder(dir / "folder");
    // With mode 0 a folder gets its own step text, while with mode 8 it is an ordinary open
    // failure. Invalid modes fail with EINVAL and the step "The open mode is not valid."
    struct Case {
        std::string path;
        uint32_t mode;
        std::string expected;
    } cases[] = {
        {"", 0, "Cannot open file. No filename specified."},
        {dir / "folder", 0,
         detailed(OPEN_WRITE, dir / "folder", "Permission denied. Error code: 13.",
                  "The path names a folder, not a file.")},
        {dir / "folder", 8,
         detailed(OPEN_WRITE, dir / "folder", "Permission denied. Error code: 13.", "Opening the file failed.")},
        {dir / "nofolder/file", 0,
         detailed(OPEN_WRITE, dir / "nofolder/file", "No such file or directory. Error code: 2.",
                  "Opening the file failed.")},
        {dir / "nofolder/file", 8,
         detailed(OPEN_WRITE, dir / "nofolder/file", "No such file or directory. Error code: 2.",
                  "Opening the file failed.")},
        // Updating in place needs an existing file.
        {dir / "missing", io::filesystem::OPEN_MODE_IN,
         detailed(OPEN_WRITE, dir / "missing", "No such file or directory. Error code: 2.", "Opening the file failed.")},
        // Bits the stream flags do not have, and append with truncate, are refused.
        {dir / "file", 0x40,
         detailed(OPEN_WRITE, dir / "file", "Invalid argument. Error code: 22.", "The open mode is not valid.")},
        {dir / "file", io::filesystem::OPEN_MODE_APPEND | io::filesystem::OPEN_MODE_TRUNCATE,
         detailed(OPEN_WRITE, dir / "file", "Invalid argument. Error code: 22.", "The open mode is not valid.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, errorOf<io::filesystem::SaveFileExceptionImpl>([&] { save(c.path, "x", c.mode); }))
            << c.path << " mode " << c.mode;
    }
    // Only the folder made above is left, so no failing case created the file or left a temporary
    // behind.
    EXPECT_EQ((std::vector<std::string>{"folder"}), filetest::rawListing(dir.path()));
}

TEST(SaveFile, AFailedCloseIsReportedAndKeepsTheOldFile) {
    TempFolder dir;
    // The first save of a process reads the process's start time for the
    // names of its temporary files, and closes that file too; the close that
    // fails below must be the saved file's.
    save(dir / "data", "warm");
    // The failing close is checked both for the replacing mode 0 and for the appending mode 8.
    for (uint32_t mode : {0u, 8u}) {
        writeText(dir / "data", "old");
        // The next close in the process fails with EIO, as the expected text shows. The count is
        // set back to 0 right after the save so that later closes work.
        testsupport::failNextCloses(1);
        const std::string error =
            errorOf<io::filesystem::SaveFileExceptionImpl>([&] { save(dir / "data", "new", mode); });
        testsupport::failNextCloses(0);
        EXPECT_EQ(detailed(WRITE, dir / "data", "Input/output error. Error code: 5.", "Closing the file failed."), error)
            << "mode " << mode;
        // The old content must survive only in mode 0, the replacing save.
        if (mode == 0) {
            EXPECT_EQ("old", readText(dir / "data"));
        }
        // In both modes the failed save leaves no temporary file beside the target.
        EXPECT_EQ((std::vector<std::string>{"data"}), filetest::rawListing(dir.path())) << "mode " << mode;
    }
}

// The child reports through a pipe: 0 and the error text when the save
// failed as it should, 1 otherwise.
TEST(SaveFile, AFailedWriteLeavesThePreviousFileWhole) {
    TempFolder dir;
    const std::string file = dir / "classifier.dat";
    writeText(file, "previous content");
    int channel[2];
    ASSERT_EQ(0, ::pipe(channel));

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is far below the 1 MiB being saved, so writing the new data fails partway.
        struct rlimit limit = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int code = 1;
        // If the save does not throw, the report stays "no error" and the exit code stays 1.
        std::string text = "no error";
        try {
            save(file, std::string(1 << 20, 'n'));
        } catch (const io::filesystem::SaveFileException& e) {
            text = e.what();
            code = 0;
        }
        ssize_t ignored = ::write(channel[1], text.data(), text.size());
        static_cast<void>(ignored);
        ::_exit(code);
    }
    ::close(channel[1]);
    // The report fits in the pipe, so the child never waits for the reader.
    const int status = filetest::waitForChild(child, 20000);
    std::string report;
    char buffer[4096];
    // The loop reads until EOF. EOF comes because the parent closed its write end and the child
    // has exited.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);

    // The report is streamed out so that the reason for a failing child shows in the output.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    EXPECT_EQ(detailed(WRITE, file, "File too large. Error code: 27.", "Writing the file failed."), report);
    // The previous file is whole, and the next check shows that the failed save's temporary is
    // gone.
    EXPECT_EQ("previous content", readText(file));
    EXPECT_EQ((std::vector<std::string>{"classifier.dat"}), filetest::rawListing(dir.path()));
}

TEST(SaveFile, AKilledSaveLeavesAWholeFileAndNoListedTemporary) {
    TempFolder dir;
    const std::string file = dir / "classifier.dat";
    const std::string before = "previous content";
    // 8 MiB keeps each save running long enough for the polling below to see its temporary file.
    const std::string after(8 << 20, 'n');
    writeText(file, before);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child saves again and again until it is killed. An exception ends it with exit 1,
        // which the WIFSIGNALED check then reports.
        for (;;) {
            try {
                save(file, after);
            } catch (const exceptions::Exception&) {
                ::_exit(1);
            }
        }
    }
    // Kill the child while a temporary file exists, that is in the middle of
    // a save (or at the latest after ten seconds).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool sawTemporary = false;
    // The folder is polled without sleeping, so a temporary that exists only briefly is still
    // seen.
    while (!sawTemporary && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : filetest::rawListing(dir.path()))
            sawTemporary = sawTemporary || windows::file::FolderListing::isTemporaryName(name);
    }
    ::kill(child, SIGKILL);
    const int status = filetest::waitForChild(child, 10000);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
    EXPECT_TRUE(sawTemporary);

    const std::string content = readText(file);
    // The kill may come before or after a save completes, so either whole text is accepted, but
    // never a mix of the two.
    EXPECT_TRUE(content == before || content == after) << "a file of " << content.size() << " bytes";
    // The system's listing shows only the target, even when the kill left a temporary file in the
    // folder.
    EXPECT_EQ((std::vector<std::string>{"classifier.dat"}), listed(dir.path()));
    // The find returns full paths with "." and ".." first, and it also leaves out a temporary that
    // is still there.
    EXPECT_EQ((std::vector<std::string>{dir / ".", dir / "..", file}),
              windows::file::FindFilesImpl().find(dir.path(), "*", 0xFFFFFFFFu, {}, false));
    // The next save goes through, and removes what the killed one left.
    save(file, "next");
    // The upper-case name reaches the lower-case file through the case lookup tested further
    // below.
    EXPECT_EQ("next", load(dir / "CLASSIFIER.DAT"));
    // After the next save the killed save's temporary is gone from the raw listing too.
    EXPECT_EQ((std::vector<std::string>{"classifier.dat"}), filetest::rawListing(dir.path()));
}

namespace {

// The start time of a process as the system states it (field 22 of its
// stat line), read independently of the file layer.
std::string startTimeOf(pid_t pid) {
    std::string line = readText("/proc/" + std::to_string(pid) + "/stat");
    // The line is cut after the last ')' because the command name in parentheses may hold spaces.
    // The rest starts at field 3, so reading 20 words ends on field 22.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int number = 3; number <= 22; ++number) fields >> field;
    return field;
}

// The id of a process that has ended.
pid_t endedProcess() {
    pid_t child = ::fork();
    // The child exits at once and is reaped, so its id belongs to no running process unless the
    // system gives the id out again.
    if (child == 0) ::_exit(0);
    filetest::waitForChild(child, 10000);
    return child;
}

}  // namespace

// A save removes the temporary files in its folder whose saves' process has
// ended; the temporary files of saves still at work and other names stay.
TEST(SaveFile, ASaveRemovesTheTemporaryFilesOfEndedSavesInItsFolder) {
    TempFolder dir;
    const std::string self = std::to_string(::getpid());
    const std::string ended = std::to_string(endedProcess());
    const std::string started = startTimeOf(::getpid());
    ASSERT_FALSE(started.empty());
    // Removed: a name whose process has ended, or whose id is running under another start time,
    // for any target in the folder. Kept: a running save, a start time of 0, an id of 0, a name
    // missing its last number or with a non-digit in the id, and any name without the ".~save-"
    // prefix.
    struct Case {
        std::string name;
        bool stays;
    } cases[] = {
        {".~save-classifier.dat." + ended + "-" + started + "-0-12345", false},
        // Another process got this one's id after it ended: the start time
        // tells them apart.
        {".~save-classifier.dat." + self + "-1-0-12345", false},
        {".~save-other.dat." + ended + "-" + started + "-0-12345", false},
        {".~save-classifier.dat." + self + "-" + started + "-7-12345", true},
        // A start time that could not be read guards nothing: kept.
        {".~save-classifier.dat." + self + "-0-7-12345", true},
        {".~save-classifier.dat.0-" + started + "-0-12345", true},
        {".~save-classifier.dat." + ended + "-" + started + "-0", true},
        {".~save-classifier.dat.x" + ended + "-" + started + "-0-1", true},
        {"classifier.dat." + ended + "-" + started + "-0-12345", true},
    };
    std::vector<std::string> staying = {"classifier.dat"};
    for (const Case& c : cases) {
        writeText(dir / c.name, "left behind");
        if (c.stays) staying.push_back(c.name);
    }
    // rawListing sorts byte-wise, so the expected names are sorted the same way.
    std::sort(staying.begin(), staying.end());
    // A single save of the target cleans the whole folder.
    save(dir / "classifier.dat", "saved");
    EXPECT_EQ(staying, filetest::rawListing(dir.path()));
    EXPECT_EQ("saved", readText(dir / "classifier.dat"));
}

// Saves of one target at work at the same time, on threads of one process
// and in two processes, never remove each other's temporary files: every
// save goes through and leaves a whole file.
TEST(SaveFile, ConcurrentSavesOfOneTargetKeepEachOthersTemporaryFiles) {
    TempFolder dir;
    const std::string file = dir / "shared.dat";
    // The four contents have different sizes, so the final file can be matched to exactly one
    // writer, and a mix would match none.
    const std::string contents[] = {std::string(64 << 10, 'a'), std::string(96 << 10, 'b'),
                                    std::string(32 << 10, 'c'), std::string(80 << 10, 'd')};
    constexpr int SAVES = 40;
    // Each saver returns the text of its first failure, or an empty text after all 40 saves.
    auto saveMany = [&file](const std::string& content) {
        for (int i = 0; i < SAVES; ++i) {
            try {
                save(file, content);
            } catch (const exceptions::Exception& error) {
                return std::string(error.what());
            }
        }
        return std::string();
    };

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The forked child saves the fourth content at the same time as the threads and reports only
    // through its exit code.
    if (child == 0) ::_exit(saveMany(contents[3]).empty() ? 0 : 1);

    // The three threads wait at the start line so that their saves overlap. A false result from
    // arriveAndWait is reported as a failure text.
    testsupport::StartLine start(3);
    std::vector<std::future<std::string>> threads;
    for (int t = 0; t < 3; ++t) {
        threads.push_back(std::async(std::launch::async, [&, t] {
            if (!start.arriveAndWait()) return std::string("the threads did not start together");
            return saveMany(contents[t]);
        }));
    }
    for (auto& thread : threads) EXPECT_EQ("", thread.get());
    const int status = filetest::waitForChild(child, 60000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "a save of the other process failed";

    const std::string content = readText(file);
    // The final content is one of the four whole texts.
    EXPECT_TRUE(std::find(std::begin(contents), std::end(contents), content) != std::end(contents));
    // Once every save has finished, no temporary file is left.
    EXPECT_EQ((std::vector<std::string>{"shared.dat"}), filetest::rawListing(dir.path()));
}

TEST(SizeFile, SizesAndTheMissingFileRules) {
    TempFolder dir;
    writeText(dir / "eleven", "hello world");
    filetest::makeFolder(dir / "folder");
    io::filesystem::SizeFileImpl sizes;
    EXPECT_EQ(11u, sizes.size(dir / "eleven", true));
    // A missing file with mustExist false has size 0 instead of a failure.
    EXPECT_EQ(0u, sizes.size(dir / "missing", false));

    struct Case {
        std::string path;
        bool mustExist;
        std::string system;
    } cases[] = {
        {dir / "missing", true, "No such file or directory. Error code: 2."},
        // Only a missing file is tolerated, not a missing folder on the way to it.
        {dir / "nofolder/file", false, "No such file or directory. Error code: 2."},
        {dir / "eleven/file", false, "Not a directory. Error code: 20."},
        {dir / "folder", false, "Permission denied. Error code: 13."},
    };
    // The message wraps the system text together with the path. For example, "eleven/file" gives
    // error 20 because eleven is a file.
    for (const Case& c : cases) {
        EXPECT_EQ("Failed to open '" + c.path + "' while getting file size.\nSystem error message: " + c.system,
                  errorOf<io::filesystem::SizeFileException>([&] { sizes.size(c.path, c.mustExist); }))
            << c.path;
    }
}

TEST(ExistsAndRemove, FilesAndFoldersAreTold) {
    TempFolder dir;
    writeText(dir / "file", "x");
    filetest::makeFolder(dir / "folder");
    struct Case {
        std::string path;
        bool file;
        bool folder;
    } cases[] = {
        {dir / "file", true, false},           {dir / "folder", false, true},        {dir / "folder/", false, true},
        {dir / "missing", false, false},       {dir / "nofolder/x", false, false},   {dir / "file/x", false, false},
        {"", false, false},
    };
    // A trailing slash still names the folder, while a path through a file and the empty path name
    // neither a file nor a folder.
    for (const Case& c : cases) {
        EXPECT_EQ(c.file, io::filesystem::ExistsFileImpl().exists(c.path)) << c.path;
        EXPECT_EQ(c.folder, io::filesystem::ExistsDirImpl().exists(c.path)) << c.path;
    }

    io::filesystem::RemoveFileImpl remover;
    // Removing a missing file is not an error.
    remover.remove(dir / "missing");
    remover.remove(dir / "file");
    EXPECT_FALSE(io::filesystem::ExistsFileImpl().exists(dir / "file"));
    struct Failure {
        std::string path;
        std::string system;
    } failures[] = {
        {dir / "nofolder/x", "No such file or directory. Error code: 2."},
        {dir / "folder", "Permission denied. Error code: 13."},
    };
    // A folder is refused with error 13 and is not removed.
    for (const Failure& f : failures) {
        EXPECT_EQ("Couldn't delete the file '" + f.path + "' file using the 'DeleteFile' system call.\n" +
                      "System error message: " + f.system,
                  errorOf<io::filesystem::RemoveFileException>([&] { remover.remove(f.path); }))
            << f.path;
    }
}

TEST(ExistsAndRemove, PathsThatCannotBeExamined) {
    TempFolder dir;
    // A link to itself can be neither followed nor ruled out.
    ASSERT_EQ(0, ::symlink("loop", (dir / "loop").c_str()));
    // The existence check for files reports the looping link as present, while the folder check
    // below throws error 40.
    EXPECT_TRUE(io::filesystem::ExistsFileImpl().exists(dir / "loop"));
    EXPECT_EQ("An error occured when checking if the directory \" " + (dir / "loop") +
                  "\" exists. System error message: Too many levels of symbolic links. Error code: 40.",
              errorOf<io::filesystem::ExistsDirException>([&] { io::filesystem::ExistsDirImpl().exists(dir / "loop"); }));
}

TEST(LetterCase, AMissingNameIsFoundUnderAnotherCase) {
    TempFolder dir;
    writeText(dir / "Data.TXT", "content");
    filetest::makeFolder(dir / "Sub");
    // Lookup under another letter case applies only to names that are missing. Reading, sizing,
    // checking, saving, appending and removing all reach Data.TXT and Sub.
    EXPECT_EQ("content", load(dir / "data.txt"));
    EXPECT_EQ(7u, io::filesystem::SizeFileImpl().size(dir / "DATA.txt", true));
    EXPECT_TRUE(io::filesystem::ExistsFileImpl().exists(dir / "data.TXT"));
    EXPECT_TRUE(io::filesystem::ExistsDirImpl().exists(dir / "SUB/"));

    save(dir / "DATA.txt", "replaced");
    save(dir / "data.txt", "+", 8);
    EXPECT_EQ("replaced+", readText(dir / "Data.TXT"));
    // Saves under other cases write into the existing Data.TXT and add no new name.
    EXPECT_EQ((std::vector<std::string>{"Data.TXT", "Sub"}), filetest::rawListing(dir.path()));

    // Relative names without a folder are looked up in the current folder.
    {
        filetest::ScopedCurrentFolder inside(dir.path());
        EXPECT_EQ("replaced+", load("dATA.tXT"));
    }
    io::filesystem::RemoveFileImpl().remove(dir / "data.txt");
    EXPECT_EQ((std::vector<std::string>{"Sub"}), filetest::rawListing(dir.path()));
}

// Callers that lower-case a whole path still reach a file whose folders
// carry capitals.
TEST(LetterCase, FoldersOnTheWayAreResolvedToo) {
    TempFolder dir;
    filetest::makeFolder(dir / "Classifiers");
    filetest::makeFolder(dir / "Classifiers/Mail");
    writeText(dir / "Classifiers/Mail/Spam.dat", "12345");
    // Every folder on the path is matched regardless of case, not just the last name.
    EXPECT_EQ(5u, io::filesystem::SizeFileImpl().size(dir / "classifiers/mail/spam.dat", true));
    EXPECT_EQ("12345", load(dir / "CLASSIFIERS/mail/SPAM.DAT"));
    save(dir / "classifiers/MAIL/spam.dat", "new");
    EXPECT_EQ("new", readText(dir / "Classifiers/Mail/Spam.dat"));
    io::filesystem::RemoveFileImpl().remove(dir / "classifiers/mail/spam.dat");
    // Removing through the lower-cased path deletes Spam.dat and leaves Mail empty.
    EXPECT_EQ(std::vector<std::string>{}, filetest::rawListing(dir / "Classifiers/Mail"));
}

TEST(LetterCase, NamesThatDifferOnlyInCaseAreNotGuessedBetween) {
    TempFolder dir;
    writeText(dir / "a.txt", "lower");
    writeText(dir / "A.TXT", "upper");
    // When both exact names exist, each load gets its own file.
    EXPECT_EQ("lower", load(dir / "a.txt"));
    EXPECT_EQ("upper", load(dir / "A.TXT"));
    // a.Txt matches two names by case, so it counts as missing instead of one of them being
    // picked.
    EXPECT_FALSE(io::filesystem::ExistsFileImpl().exists(dir / "a.Txt"));
    EXPECT_EQ(detailed(OPEN_READ, dir / "a.Txt", "No such file or directory. Error code: 2.", "Opening the file failed."),
              errorOf<io::filesystem::LoadFileException>([&] { load(dir / "a.Txt"); }));
    // Removing the ambiguous name throws nothing and removes nothing, so both files stay.
    io::filesystem::RemoveFileImpl().remove(dir / "a.Txt");
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "a.txt"}), filetest::rawListing(dir.path()));
}

}  // namespace
