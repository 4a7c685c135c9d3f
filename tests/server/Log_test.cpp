/*
 * Tests LogImpl through recording fakes of the save file, dump writer and memory status. The
 * fixture wires the fakes into one log, and each case captures standard output so it can be
 * compared with the line the file received. Hooks on the fakes throw chosen exceptions, which
 * exercises how the log reports failing files, dumps and memory queries. Later tests use the real
 * file system and dump writer to cover concurrent writers, pruning of old dumps, and a faulting
 * thread in a death test.
 */
#include "server/LogImpl.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/io/filesystem/FileSystemImpl.h"
#include "platform/SehFaults.h"
#include "platform/platform/memory/MemoryStatusImpl.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/platform/thread/LoggingThreadImpl.h"
#include "platform/platform/thread/Runnable.h"
#include "platform/platform/thread/ThreadLog.h"
#include "platform/windows/debug/MiniDumpException.h"
#include "platform/windows/debug/MiniDumpImpl.h"
#include "platform/windows/debug/WriteDumpImpl.h"
#include "platform/windows/seh/SehExceptionMapperImpl.h"
#include "server/LogLevel.h"
#include "support/DeathTestFolder.h"
#include "support/StartLine.h"
#include "support/TempFolder.h"

namespace {

using borvane::quarvel::LogImpl;
namespace logLevel = borvane::quarvel::logLevel;

// Keeps what the log appends; onSave runs first and may throw.
class RecordingSaveFile : public io::filesystem::SaveFile {
public:
    // onSave runs before anything is recorded, so a hook that throws leaves no trace. The paths,
    // lines and modes vectors therefore count only saves that succeeded.
    void save(const std::string& fileName, const std::vector<char>& data, uint32_t openMode) override {
        if (onSave) onSave();
        paths.push_back(fileName);
        lines.emplace_back(data.begin(), data.end());
        modes.push_back(openMode);
    }
    // Routes replace through save with mode 0, so a replace call appears in the records the same
    // way an append with mode 0 would.
    void replace(const std::string& fileName, const std::vector<char>& data, const io::filesystem::HeldFolder&,
                 const io::filesystem::FileStamp*, io::filesystem::FileIdentity&) override {
        save(fileName, data, 0);
    }
    std::function<void()> onSave;
    std::vector<std::string> paths;
    std::vector<std::string> lines;
    std::vector<uint32_t> modes;
};

class RecordingWriteDump : public windows::debug::WriteDump {
public:
    // The path is recorded before onWrite runs, so a dump whose writing throws still counts in
    // paths. The error tests rely on this when they expect one path for a failed dump.
    void write(const std::string& fileName) override {
        paths.push_back(fileName);
        if (onWrite) onWrite();
    }
    std::function<void()> onWrite;
    std::vector<std::string> paths;
};

class FixedMemory : public platform::memory::MemoryStatus {
public:
    // A throwing onQuery makes the memory column fail before any value is returned.
    uint64_t availablePhysical() override {
        if (onQuery) onQuery();
        return available;
    }
    uint64_t totalPhysical() override { return available; }
    std::function<void()> onQuery;
    uint64_t available = 0;
};

// Matches a timestamp such as "Mon Jan  5 09:03:07 2024". It contributes two capture groups,
// weekday and month, to every pattern that starts with it, which shifts the numbering of later
// groups.
const std::string DATE = "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                         "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

// Escapes regex metacharacters so that a literal path can be embedded in a pattern. For example,
// "/tmp/a.b" becomes "/tmp/a\.b".
std::string quoted(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The header of a line of this thread at a level, as a pattern.
std::string header(const char* level) {
    // Uses the calling thread's id, so the pattern only matches lines written on the thread that
    // builds it.
    return DATE + " \\[" + level + "\\] \\[ThreadId: " + std::to_string(platform::thread::currentThreadId()) + "\\]";
}

class LogTest : public testing::Test {
protected:
    // The log appends to ./logs/log.txt and names dumps under ./logs/ through the fakes. Only
    // toFile is switched on here; every other switch keeps LogImpl's default.
    LogTest() : log("./logs/log.txt", "./logs/", &file, &dump, &memory) { log.toFile = true; }

    // Runs work and returns what it wrote to standard output.
    std::string console(const std::function<void()>& work) {
        testing::internal::CaptureStdout();
        work();
        return testing::internal::GetCapturedStdout();
    }

    RecordingSaveFile file;
    RecordingWriteDump dump;
    FixedMemory memory;
    LogImpl log;
};

TEST_F(LogTest, LinesHaveTimeLevelThreadAndTheText) {
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::function<void(LogImpl&)> write;
        std::string pattern;
    } cases[] = {
        {"a log line", [] {}, [](LogImpl& l) { l.log("Waiting for connections..."); },
         header("Log") + " Waiting for connections\\.\\.\\.\n"},
        {"a test line", [] {}, [](LogImpl& l) { l.test(std::string("12 tests passed!")); },
         header("Test") + " 12 tests passed!\n"},
        {"a text with a line feed", [] {}, [](LogImpl& l) { l.log("two\nlines"); },
         header("Log") + "\ntwo\nlines\n"},
        {"free memory in millions of bytes",
         [this] {
             log.logMemory = true;
             // The column shows free memory in millions of bytes, truncated: 2147483648 / 1000000
             // gives 2147.
             memory.available = 2147483648ull;
         },
         [](LogImpl& l) { l.log("m"); }, header("Log") + " \\[Free: 2147MB\\] m\n"},
        {"a failing memory query",
         [this] {
             log.logMemory = true;
             // When the memory query throws, its message takes the place of the number in the
             // column.
             memory.onQuery = [] {
                 throw platform::memory::MemoryStatusException("Failed to get memory status.");
             };
         },
         [](LogImpl& l) { l.log("m"); }, header("Log") + " \\[Free: Failed to get memory status\\.\\] m\n"},
        {"no memory for the memory column",
         [this] {
             log.logMemory = true;
             // When the memory query runs out of memory, the column is left out entirely instead
             // of showing a message.
             memory.onQuery = [] { throw std::bad_alloc(); };
         },
         [](LogImpl& l) { l.log("m"); }, header("Log") + " m\n"},
    };
    // The fixture's log and fakes are shared by every case, so the recorded lines, the memory
    // switch and the hook are reset before each case prepares its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file.lines.clear();
        log.logMemory = false;
        memory.onQuery = nullptr;
        c.prepare();
        const std::string shown = console([&] { c.write(log); });
        ASSERT_EQ(1u, file.lines.size());
        EXPECT_TRUE(std::regex_match(file.lines[0], std::regex("^" + c.pattern + "$"))) << file.lines[0];
        // The console receives exactly the same text as the file.
        EXPECT_EQ(file.lines[0], shown);
    }
    // Every entry goes to the same path, opened for appending.
    EXPECT_EQ("./logs/log.txt", file.paths.at(0));
    EXPECT_EQ(io::filesystem::OPEN_MODE_APPEND, file.modes.at(0));
}

// Which entries are written, by level and outputs: one letter per entry
// point (log, error, failure, test), 'w' written, '-' dropped.
TEST_F(LogTest, AdmitsByLevelAndOutputs) {
    const struct {
        int32_t level;
        bool toConsole;
        bool toFile;
        const char* written;
    } cases[] = {
        {logLevel::LOG, true, true, "wwww"},      {logLevel::ERROR, true, true, "-www"},
        {logLevel::FAILURE, true, true, "--ww"},  {logLevel::TEST, true, true, "---w"},
        {logLevel::LOG, true, false, "wwww"},     {logLevel::LOG, false, true, "wwww"},
        {logLevel::LOG, false, false, "----"},    {logLevel::TEST, false, false, "----"},
    };
    // The order of these entries matches the letters in each row's written string.
    const std::function<void()> entries[] = {
        [this] { log.log("entry"); },
        [this] { log.error("entry"); },
        [this] { log.failure("e", "d", "f.cpp", 1); },
        [this] { log.test("entry"); },
    };
    // With dumps on, a written error also dumps, so the dump count can be checked alongside the
    // outputs. Each level admits its own entry point and those listed after it, and the test entry
    // is written at every level.
    log.dumpOnError = true;
    for (const auto& c : cases) {
        for (int entry = 0; entry < 4; ++entry) {
            SCOPED_TRACE("level " + std::to_string(c.level) + ", console " + std::to_string(c.toConsole) +
                         ", file " + std::to_string(c.toFile) + ", entry " + std::to_string(entry));
            log.logLevel = c.level;
            log.toConsole = c.toConsole;
            log.toFile = c.toFile;
            file.lines.clear();
            dump.paths.clear();
            const std::string shown = console(entries[entry]);
            const bool written = c.written[entry] == 'w';
            // A written entry reaches only the outputs that are switched on. With both switched
            // off, nothing is written even at LOG.
            EXPECT_EQ(written && c.toFile, file.lines.size() == 1);
            EXPECT_EQ(written && c.toConsole, !shown.empty());
            // An error (dumps are on) and a failure dump only when written.
            EXPECT_EQ(written && (entry == 1 || entry == 2), dump.paths.size() == 1);
        }
    }
}

TEST_F(LogTest, ErrorsNameTheirDumpOrWhyThereIsNone) {
    // The ([0-9]+) here is capture group 3 of the full pattern, after DATE's two groups. It holds
    // the dump's time stamp in seconds.
    const std::string dumpPath = R"(\./logs/dump_threadid_)" + std::to_string(platform::thread::currentThreadId()) +
                                 "_time_([0-9]+)\\.dmp";
    const struct {
        const char* what;
        bool dumpOnError;
        std::function<void()> onDump;
        std::string pattern;
    } cases[] = {
        {"no dumps", false, nullptr, header("Error") + "\nboom\n\n"},
        {"a dump", true, nullptr, header("Error") + "\nboom\nDump is here: " + dumpPath + "\n\n"},
        {"a failed dump", true, [] { throw windows::debug::WriteDumpException("Couldn't write dump."); },
         header("Error") + "\nboom\nFailed to create dump \\(" + dumpPath + "\\) reason: Couldn't write dump\\.\n\n"},
        {"no memory for the message", true, [] { throw std::bad_alloc(); }, header("Error") + " boom\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file.lines.clear();
        dump.paths.clear();
        log.dumpOnError = c.dumpOnError;
        dump.onWrite = c.onDump;
        // Bracketing the call with the clock lets the check below confirm that the dump's time
        // stamp was taken while the error was being written.
        const std::time_t before = std::time(nullptr);
        console([this] { log.error("boom"); });
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(1u, file.lines.size());
        std::smatch match;
        ASSERT_TRUE(std::regex_match(file.lines[0], match, std::regex("^" + c.pattern + "$"))) << file.lines[0];
        EXPECT_EQ(c.dumpOnError ? 1u : 0u, dump.paths.size());
        // Only the dump patterns have a third group, so the "no dumps" and "no memory" cases skip
        // this check.
        if (match.size() > 3 && match[3].matched) {
            const long long time = std::stoll(match[3].str());
            EXPECT_LE(static_cast<long long>(before), time);
            EXPECT_GE(static_cast<long long>(after), time);
            if (c.onDump == nullptr) {
                // When the dump succeeds, the path named in the log is the same path the writer
                // was given.
                EXPECT_NE(std::string::npos, file.lines[0].find(dump.paths.at(0)));
            }
        }
    }
}

TEST_F(LogTest, FailuresAlwaysDump) {
    const std::string dumpName = "\\./logs/dump_threadid_" + std::to_string(platform::thread::currentThreadId()) +
                                 "_time_[0-9]+\\.dmp";
    const std::string report =
        "\nAn assertion occurred in the Quarvel server\\.\nThis could be serious and you should contact the "
        "developer with this information\\.\nExpression: a == b\nDescription: why\nFile: x\\.cpp\nLine: 12\n\n"
        "Please contact support@borvane\\.com with this information\\.\nThank you for helping us improve our "
        "software\\.\n\n";
    const struct {
        const char* what;
        std::function<void()> onDump;
        std::string ending;
    } cases[] = {
        {"a dump", nullptr, "Crash dump here: " + dumpName + "\n\n"},
        {"a failed dump", [] { throw windows::debug::WriteDumpException("no room"); },
         "Failed to create crash dump \\(" + dumpName + "\\) reason: no room\n\n"},
        {"no memory for the dump", [] { throw std::bad_alloc(); },
         "Failed to create crash dump \\(" + dumpName + "\\) reason: Dmp bad_alloc\n\n"},
    };
    // Dumps for errors are switched off here. Each failure is still expected to dump, so the
    // failure path does not depend on dumpOnError.
    log.dumpOnError = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file.lines.clear();
        dump.paths.clear();
        dump.onWrite = c.onDump;
        console([this] { log.failure("a == b", "why", "x.cpp", 12); });
        ASSERT_EQ(1u, file.lines.size());
        EXPECT_EQ(1u, dump.paths.size());
        EXPECT_TRUE(std::regex_match(file.lines[0], std::regex("^" + header("Failure") + report + c.ending + "$")))
            << file.lines[0];
    }
}

// The log takes the parts of a failed assertion in the system's handler.
TEST_F(LogTest, ReceivesAssertionsAsFailures) {
    // The log is removed as handler afterwards so that later tests do not report into a destroyed
    // fixture. assertionFailed passes no description, so the Description line is left empty.
    debug::setExtendedAssertionHandler(&log);
    console([] { debug::assertionFailed("x > 0", "src/y.cpp", 7); });
    debug::setExtendedAssertionHandler(nullptr);
    ASSERT_EQ(1u, file.lines.size());
    EXPECT_NE(std::string::npos, file.lines[0].find("\nExpression: x > 0\nDescription: \nFile: src/y.cpp\nLine: 7\n"))
        << file.lines[0];
}

TEST_F(LogTest, AFailingLogFileShowsWhyOnTheConsole) {
    const struct {
        const char* what;
        std::function<void()> fails;
        const char* shown;
    } cases[] = {
        {"our exception", [] { throw io::filesystem::SaveFileExceptionImpl("Could not open the log."); },
         "Error when logging: Could not open the log.\n"},
        {"a std exception", [] { throw std::runtime_error("odd"); }, "Error when logging: odd\n"},
        {"no memory", [] { throw std::bad_alloc(); }, "Error when logging: std::bad_alloc\n"},
        {"anything else", [] { throw 5; }, "A ... exception occured when trying to log a message.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file.onSave = c.fails;
        EXPECT_EQ(c.shown, console([this] { log.log("lost"); }));
    }
    // The log goes on once the file takes lines again.
    file.onSave = nullptr;
    console([this] { log.log("back"); });
    EXPECT_EQ(1u, file.lines.size());
}

// A quiet run (no console) whose log file takes no lines tells standard
// error once per outage, instead of losing every line without a word.
TEST_F(LogTest, ALogFileThatTakesNoLinesIsToldOnceOnStandardError) {
    // With the console off, problems with the file are reported on standard error instead.
    log.toConsole = false;
    const auto toStandardError = [this](int lines) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < lines; ++i) log.log("line " + std::to_string(i));
        return testing::internal::GetCapturedStderr();
    };
    const std::string told = "Error when logging: Could not open the log.\n";
    file.onSave = [] { throw io::filesystem::SaveFileExceptionImpl("Could not open the log."); };
    // Three failing lines in a row produce one message.
    EXPECT_EQ(told, toStandardError(3));
    // While the outage lasts, further failures stay silent.
    EXPECT_EQ("", toStandardError(2));
    file.onSave = nullptr;
    // A save that succeeds ends the outage without any message.
    EXPECT_EQ("", toStandardError(1));
    file.onSave = [] { throw io::filesystem::SaveFileExceptionImpl("Could not open the log."); };
    // A new outage is reported again, once.
    EXPECT_EQ(told, toStandardError(2));
    // Only the one line written between the two outages reached the file.
    EXPECT_EQ(1u, file.lines.size());
}

// Entries asked for while the log writes one are dropped, test lines
// excepted, and nothing deadlocks.
TEST_F(LogTest, EntriesFromInsideAnEntryAreDropped) {
    // The depth guard limits nesting to the outermost save: the nested test line calls save again,
    // but at depth 2 it does not recurse.
    int depth = 0;
    file.onSave = [&] {
        if (++depth == 1) {
            log.log("nested log");
            log.test("nested test");
            log.error("nested error");
            log.failure("e", "d", "f", 1);
        }
        --depth;
    };
    dump.onWrite = [&] { log.error("from the dump"); };
    console([&] { log.error("outer"); });
    // The nested test line is recorded before the outer one because the outer save records only
    // after onSave returns. The nested log, error and failure entries are all dropped.
    ASSERT_EQ(2u, file.lines.size());
    EXPECT_NE(std::string::npos, file.lines[0].find(" nested test\n"));
    EXPECT_NE(std::string::npos, file.lines[1].find("\nouter\n"));
    // No dump is written: the nested failure, which would otherwise always dump, was dropped, and
    // dumps for errors are off in this fixture.
    EXPECT_TRUE(dump.paths.empty());
    // The log is free again afterwards.
    file.onSave = nullptr;
    console([&] { log.log("after"); });
    EXPECT_EQ(3u, file.lines.size());
}

// Many threads log into one real file: every line arrives whole, once.
TEST(LogThreads, LinesOfManyThreadsStayWholeInTheFile) {
    // 8 threads with 500 lines each give 4000 lines, all expected exactly once.
    constexpr int THREADS = 8;
    constexpr int LINES = 500;
    testsupport::TempFolder dir;
    io::filesystem::SaveFileImpl saveFile;
    RecordingWriteDump dump;
    FixedMemory memory;
    // 7000000 bytes show as "7MB" whenever the memory column is on.
    memory.available = 7000000;
    LogImpl log(dir / "log.txt", dir.path() + "/", &saveFile, &dump, &memory);
    log.toConsole = false;
    log.toFile = true;

    // The count includes the toggler, so all writers and the toggler are released together.
    testsupport::StartLine start(THREADS + 1);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int i = 0; i < LINES; ++i)
                log.log("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    // Settings change while the others write.
    std::thread toggler([&] {
        start.arriveAndWait();
        while (!done.load()) log.logMemory = !log.logMemory;
    });
    for (auto& thread : threads) thread.join();
    done = true;
    toggler.join();

    std::istringstream in(testsupport::DeathTestFolder::readPath(dir / "log.txt"));
    // Groups 1 and 2 come from DATE, group 3 is the optional Free column, and groups 4 and 5 are
    // the thread and line numbers.
    const std::regex line("^" + DATE + R"( \[Log\] \[ThreadId: [0-9]+\]( \[Free: 7MB\])? thread ([0-9]+) line ([0-9]+)$)");
    std::set<std::pair<int, int>> seen;
    int count = 0;
    for (std::string text; std::getline(in, text); ++count) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        // The set rejects a repeated (thread, line) pair. Together with the count equalling the
        // set size, this shows that every line arrived exactly once.
        EXPECT_TRUE(seen.emplace(std::stoi(match[4].str()), std::stoi(match[5].str())).second) << text;
    }
    EXPECT_EQ(THREADS * LINES, count);
    EXPECT_EQ(static_cast<std::size_t>(THREADS * LINES), seen.size());
}

// With the real services: an error leaves its dump in the logs folder and
// names it in the log file.
TEST(LogFiles, AnErrorLeavesADumpBesideTheLog) {
    testsupport::TempFolder dir;
    io::filesystem::SaveFileImpl saveFile;
    windows::debug::MiniDumpImpl miniDump;
    windows::debug::WriteDumpImpl writeDump(&miniDump);
    platform::memory::MemoryStatusImpl memoryStatus;
    LogImpl log(dir / "log.txt", dir.path() + "/", &saveFile, &writeDump, &memoryStatus);
    log.toConsole = false;
    log.toFile = true;
    log.logMemory = true;
    log.dumpOnError = true;
    log.error("The client went away.");
    const std::string text = testsupport::DeathTestFolder::readPath(dir / "log.txt");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match,
                                 std::regex("^" + header("Error") + R"( \[Free: [0-9]+MB\]\nThe client went away\.\n)" +
                                            "Dump is here: (" + quoted(dir.path()) + "/dump_threadid_[0-9]+_time_[0-9]+\\.dmp)\n\n$")))
        << text;
    // Group 3 is the dump path captured after DATE's two groups. The file written there must begin
    // with "Quarvel crash dump\n".
    EXPECT_EQ(0u, testsupport::DeathTestFolder::readPath(match[3].str()).find("Quarvel crash dump\n"));
}

// Errors that come again and again cannot fill the logs folder with dumps:
// after each dump, the oldest are removed until DUMPS_KEPT are left, the
// new one among them.
TEST(LogFiles, DumpsBeyondTheBoundAreRemovedOldestFirst) {
    testsupport::TempFolder dir;
    const std::string folder = dir.path() + "/";
    // Twenty more old dumps than the log keeps, so pruning has to remove some.
    const uint32_t older = LogImpl::DUMPS_KEPT + 20;
    for (uint32_t i = 0; i < older; ++i) {
        const std::string path = folder + "dump_threadid_" + std::to_string(i) + "_time_1.dmp";
        std::ofstream(path) << "dump";
        // Dump i was written at second 1000 + i.
        const struct timespec times[2] = {{static_cast<time_t>(1000 + i), 0}, {static_cast<time_t>(1000 + i), 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    io::filesystem::SaveFileImpl saveFile;
    RecordingWriteDump dump;
    // The fake creates a file at the path it was given, so the new dump exists and is counted
    // among those kept.
    dump.onWrite = [&dump] { std::ofstream(dump.paths.back()) << "new dump"; };
    FixedMemory memory;
    LogImpl log(dir / "log.txt", folder, &saveFile, &dump, &memory);
    log.toConsole = false;
    log.toFile = true;
    log.dumpOnError = true;
    log.error("The client went away.");

    ASSERT_EQ(1u, dump.paths.size());
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("dump_threadid_", 0) == 0) dumps.push_back(name);
    }
    EXPECT_EQ(LogImpl::DUMPS_KEPT, dumps.size());
    EXPECT_EQ("new dump", testsupport::DeathTestFolder::readPath(dump.paths.back()));
    for (uint32_t i = 0; i < older; ++i) {
        // The newest DUMPS_KEPT - 1 old dumps survive beside the new one. With a DUMPS_KEPT of 10,
        // for example, older is 30, and i from 21 to 29 are kept: nine old dumps plus the new one.
        const bool kept = i >= older - (LogImpl::DUMPS_KEPT - 1);
        EXPECT_EQ(kept, std::filesystem::exists(folder + "dump_threadid_" + std::to_string(i) + "_time_1.dmp")) << i;
    }
    EXPECT_NE(std::string::npos,
              testsupport::DeathTestFolder::readPath(dir / "log.txt").find("Dump is here: " + dump.paths.back() + "\n"));
}

// The operator's view of a thread that faults: the report in the log file,
// a dump beside it that says where, and the process ended.
TEST(LogDeathTest, AFaultingThreadLeavesItsReportAndADump) {
    // The threadsafe style starts a fresh process for the body below, which runs its own threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::DeathTestFolder dir;
    // Turns each report from the thread into an error entry, which dumps because dumpOnError is
    // set.
    struct ToLog : platform::thread::ThreadLog {
        explicit ToLog(borvane::quarvel::Log& log) : _log(log) {}
        void log(const char* text) override { _log.error(text); }
        borvane::quarvel::Log& _log;
    };
    struct Faults : platform::thread::Runnable {
        void run() override { sehfaults::readNull(); }
    };
    // The body ends with exit code 3 if it cannot redirect stdout, or 0 if the thread returns. The
    // test passes only if the process is killed by SIGABRT instead.
    EXPECT_EXIT(
        {
            dir.enter();
            io::filesystem::SaveFileImpl saveFile;
            windows::debug::MiniDumpImpl miniDump;
            windows::debug::WriteDumpImpl writeDump(&miniDump);
            FixedMemory memory;
            LogImpl log("./log.txt", "./", &saveFile, &writeDump, &memory);
            log.toConsole = false;
            log.toFile = true;
            log.dumpOnError = true;
            ToLog sink(log);
            const windows::seh::SehExceptionMapperImpl mapper;
            Faults body;
            platform::thread::LoggingThreadImpl thread(nullptr, &body, "ConnnectionThread", &sink, &mapper);
            if (!std::freopen("stdout.txt", "w", stdout)) _exit(3);
            thread.start();
            thread.join();
            _exit(0);
        },
        testing::KilledBySignal(SIGABRT), "");
    const std::string text = dir.read("log.txt");
    std::smatch match;
    // Group 3 is the thread id in the header. The \3 back-references make the "Thread id" line and
    // the dump's file name carry that same id, and group 4 captures the dump's file name.
    ASSERT_TRUE(std::regex_match(
        text, match,
        std::regex("^" + DATE +
                   R"( \[Error\] \[ThreadId: ([0-9]+)\]\nA SEH exception occurred in one of the running threads\.\n)"
                   R"(Thread name: ConnnectionThread\.\nThread id: \3\.\nThe thread tried to read from or write to )"
                   R"(a virtual address that it does not have appropriate access to\. \(EXCEPTION_ACCESS_VIOLATION\)\n)"
                   R"(Dump is here: \./(dump_threadid_\3_time_[0-9]+\.dmp)\n\n$)")))
        << text;
    const std::string dump = dir.read(match[4].str());
    // The dump holds the thread name shortened to "ConnnectionThre".
    EXPECT_NE(std::string::npos, dump.find("\nThread name: ConnnectionThre\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("\nLast structured exception of this thread:\nCode: 0xC0000005\n"));
    EXPECT_NE(std::string::npos, dir.read("assertion.txt").find("Assertion failed. Message: false\n"));
}

}  // namespace
