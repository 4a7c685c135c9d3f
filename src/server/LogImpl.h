#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform/mutex/MutexImpl.h"
#include "server/Log.h"

namespace io {
namespace filesystem {
class SaveFile;
}
}  // namespace io

namespace platform {
namespace memory {
class MemoryStatus;
}
}  // namespace platform

namespace windows {
namespace debug {
class WriteDump;
}
}  // namespace windows

namespace borvane {
namespace quarvel {

// The log over a log file, standard output and crash dumps.
//
// A line is
//   <asctime without its line feed> [<Level>] [ThreadId: <id>][ [Free: <n>MB]]<sep><text>\n
// where sep is a line feed when the text holds one, else a blank; the memory
// column (available physical memory / 1000000) is there while logMemory is
// set. Each line is appended to the log file (opened and closed per line)
// while toFile is set, and written to standard output (flushed) while
// toConsole is set. Error entries carry a crash dump while dumpOnError is set;
// failure entries always do. Dumps are named
// dump_threadid_<id>_time_<seconds since 1970>.dmp in the logs folder; after
// each dump written, the oldest dumps there are removed so that at most
// DUMPS_KEPT remain (errors a client can cause again and again, such as
// resets, must not fill the disk).
//
// When the log file stops taking lines (its folder cannot be written, the
// disk is full), standard error is told once: "Error when logging: " and the
// file error; again only after a line has been written meanwhile. A quiet
// run would otherwise lose every line without a word.
//
// Admission: log, error and failure are dropped when the level is above
// theirs, when neither output is on, or when the calling thread is already
// writing an entry. test is never dropped.
//
// All entries run under one mutex, so lines never interleave; a dump is
// written while it is held. The settings below may be changed by any thread
// at any time; an entry sees them as they were when it was admitted.
class LogImpl : public Log {
public:
    // logFile: the log file's path (the logs folder + "log.txt"); logsFolder:
    // where dumps go, with its trailing separator. The three services are
    // not owned and must outlive the log. Starts at level Log, console on,
    // file, memory column and dumps on error off.
    LogImpl(const std::string& logFile, const std::string& logsFolder, io::filesystem::SaveFile* saveFile,
            windows::debug::WriteDump* writeDump, platform::memory::MemoryStatus* memoryStatus);
    ~LogImpl() override;

    LogImpl(const LogImpl&) = delete;
    LogImpl& operator=(const LogImpl&) = delete;

    void assertion(const char* expression, const char* description, const char* file, uint32_t line) override;
    void log(const std::string& text) override;
    void log(const char* text) override;
    void error(const std::string& text) override;
    void error(const char* text) override;
    void test(const std::string& text) override;
    void test(const char* text) override;
    void failure(const std::string& expression, const std::string& description, const std::string& file,
                 int line) override;

    // The most dump files kept in the logs folder.
    static constexpr uint32_t DUMPS_KEPT = 100;

    // The threshold (logLevel::Level).
    std::atomic<int32_t> logLevel;
    std::atomic<bool> toConsole;
    std::atomic<bool> toFile;
    std::atomic<bool> logMemory;
    std::atomic<bool> dumpOnError;

private:
    // The settings an entry was admitted with.
    struct Settings {
        bool toConsole;
        bool toFile;
        bool logMemory;
        bool dumpOnError;
    };

    template <class Work>
    void enter(int32_t level, Work&& work);
    void plainEntry(int32_t level, const std::string& text);
    void writeLine(const Settings& settings, int32_t level, const std::string& text);
    void output(const Settings& settings, const char* text, std::size_t size);
    // Writes a dump of the calling thread into the logs folder; path gets the
    // dump's path. Returns why the dump failed, empty when it was written.
    // Throws std::bad_alloc.
    std::string writeDump(std::string& path);

    std::string _logFile;
    std::string _logsFolder;
    io::filesystem::SaveFile* _saveFile;
    windows::debug::WriteDump* _writeDump;
    platform::memory::MemoryStatus* _memoryStatus;
    platform::mutex::MutexImpl _mutex;
    // Set while the thread that holds the mutex writes an entry.
    bool _busy;
    // Set once standard error was told that the log file takes no lines,
    // cleared when one is written.
    bool _fileFailing;
    // The buffer of the line appended to the file, kept for the next line.
    std::vector<char> _fileLine;
};

}  // namespace quarvel
}  // namespace borvane
