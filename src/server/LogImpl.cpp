/*
 * Carries each entry through enter, which takes the mutex, copies the atomic settings once and
 * decides admission, then runs the entry's writer under the lock. writeLine builds the header, the
 * optional memory column and the text into one line and passes it to output, which appends it to
 * the log file and echoes to the console either the line or the reason the file refused it. error
 * and failure call writeDump before building their text, so a dump is written while the mutex is
 * held. At each step an allocation failure falls back to a smaller entry instead of reaching the
 * caller.
 */
#include "server/LogImpl.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <new>

#include "foundation/io/filesystem/SaveFile.h"
#include "foundation/util/DateAndTime.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/Helpers.h"
#include "foundation/util/StringStream.h"
#include "platform/platform/memory/MemoryStatus.h"
#include "platform/platform/mutex/AutoLock.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/platform/thread/Termination.h"
#include "platform/windows/debug/DumpRetention.h"
#include "platform/windows/debug/MiniDumpException.h"
#include "platform/windows/debug/WriteDump.h"
#include "server/LogLevel.h"

namespace borvane {
namespace quarvel {
namespace {

namespace level = quarvel::logLevel;

const char SUPPORT_ADDRESS[] = "support@borvane.com";

// The names of the dumps the log writes.
const char DUMP_NAMES[] = "dump_threadid_*_time_*.dmp";

// Sets a flag for a scope and puts back what it was.
class FlagScope {
public:
    // _was keeps the earlier value, so a test line admitted inside another entry sets _busy again
    // and afterwards puts back true, not false, and the outer entry stays marked.
    explicit FlagScope(bool& flag) : _flag(flag), _was(flag) { _flag = true; }
    ~FlagScope() { _flag = _was; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& _flag;
    bool _was;
};

// Lends a kept buffer for a scope. An entry written meanwhile (a test line
// from inside the file write) finds none kept and uses one of its own.
struct KeptBuffer {
    // The swap moves the kept allocation into bytes and leaves home empty, and the destructor
    // swaps it back for the next line. When scopes nest, the inner one finds home empty and
    // allocates. The outer scope's swap-back comes last, so the inner buffer is freed.
    explicit KeptBuffer(std::vector<char>& kept) : home(kept) { bytes.swap(home); }
    ~KeptBuffer() { home.swap(bytes); }
    KeptBuffer(const KeptBuffer&) = delete;
    KeptBuffer& operator=(const KeptBuffer&) = delete;

    std::vector<char>& home;
    std::vector<char> bytes;
};

// The entries for a plain text: a string of it for the string form; no
// memory for the string drops the entry.
template <class Entry>
void fromText(const char* text, Entry&& entry) {
    try {
        entry(std::string(text));
    } catch (const std::bad_alloc&) {
    }
}

// The header of a line: time, level and thread. A level that has no name
// shows the conversion's message instead.
void appendHeader(util::StringStream<4096>& line, int32_t levelNumber) {
    const std::string time = util::currentDateAndTime();
    line.append(time.data(), time.size());
    line << " [";
    // A level outside 0 to 3 puts the exception's text in the brackets: level 7 gives "[Couldn't
    // convert the log level 7 to any existing level.]", and the line is still written.
    try {
        line << level::toString(levelNumber).c_str();
    } catch (const level::LogLevelException& e) {
        line << e.what();
    }
    line << "] [ThreadId: " << static_cast<unsigned long long>(platform::thread::currentThreadId()) << "]";
}

void appendMemory(util::StringStream<4096>& line, platform::memory::MemoryStatus& memoryStatus) {
    try {
        const uint64_t available = memoryStatus.availablePhysical();
        // The division is by 1000000 and truncates: 2,500,000,000 available bytes shows "[Free:
        // 2500MB]".
        line << " [Free: " << static_cast<unsigned long long>(available / 1000000) << "MB]";
    } catch (const platform::memory::MemoryStatusException& e) {
        // When the memory query fails, its message takes the place of the number, and the line
        // goes out all the same.
        line << " [Free: " << e.what() << "]";
    }
}

void writeTo(std::FILE* stream, const char* text, std::size_t size) {
    std::fwrite(text, 1, size, stream);
    // The flush after every write sends each line to the stream at once, so it does not wait in
    // the C library's buffer.
    std::fflush(stream);
}

void writeConsole(const char* text, std::size_t size) { writeTo(stdout, text, size); }

}  // namespace

LogImpl::LogImpl(const std::string& logFile, const std::string& logsFolder, io::filesystem::SaveFile* saveFile,
                 windows::debug::WriteDump* writeDump, platform::memory::MemoryStatus* memoryStatus)
    : logLevel(level::LOG),
      toConsole(true),
      toFile(false),
      logMemory(false),
      dumpOnError(false),
      _logFile(logFile),
      _logsFolder(logsFolder),
      _saveFile(saveFile),
      _writeDump(writeDump),
      _memoryStatus(memoryStatus),
      _busy(false),
      _fileFailing(false) {}

LogImpl::~LogImpl() = default;

// Runs work(settings) under the mutex when the entry is admitted. Nothing of
// the system's own errors and no allocation failure leaves here.
template <class Work>
void LogImpl::enter(int32_t entryLevel, Work&& work) {
    try {
        platform::mutex::AutoLock<platform::mutex::MutexImpl> held(&_mutex);
        // The settings are read once, under the mutex, so a change made during an entry cannot
        // send part of it to one output and the rest to another.
        const Settings settings{toConsole.load(std::memory_order_relaxed), toFile.load(std::memory_order_relaxed),
                                logMemory.load(std::memory_order_relaxed),
                                dumpOnError.load(std::memory_order_relaxed)};
        // A test line skips all three checks: it runs at any threshold, while _busy is set, and
        // even with both outputs off, when output writes nothing.
        if (entryLevel != level::TEST) {
            // Levels rise from 0: with the threshold at ERROR (1), a LOG (0) entry returns here,
            // while ERROR, FAILURE and TEST go on.
            if (logLevel.load(std::memory_order_relaxed) > entryLevel) return;
            if (!settings.toConsole && !settings.toFile) return;
            // The mutex admits its holder again: this is an entry asked for
            // while writing another one.
            if (_busy) return;
        }
        FlagScope busy(_busy);
        work(settings);
    } catch (const exceptions::Exception&) {
    } catch (const std::bad_alloc&) {
    }
}

void LogImpl::assertion(const char* expression, const char* description, const char* file, uint32_t line) {
    try {
        failure(std::string(expression), std::string(description), std::string(file), static_cast<int>(line));
    } catch (const std::bad_alloc&) {
    }
}

void LogImpl::log(const std::string& text) { plainEntry(level::LOG, text); }

// The char overloads build a std::string through fromText, so an entry whose copy cannot be
// allocated is dropped before the mutex is taken.
void LogImpl::log(const char* text) { fromText(text, [this](const std::string& s) { log(s); }); }

void LogImpl::test(const std::string& text) { plainEntry(level::TEST, text); }

void LogImpl::test(const char* text) { fromText(text, [this](const std::string& s) { test(s); }); }

void LogImpl::plainEntry(int32_t entryLevel, const std::string& text) {
    enter(entryLevel, [&](const Settings& settings) { writeLine(settings, entryLevel, text); });
}

void LogImpl::error(const std::string& text) {
    enter(level::ERROR, [&](const Settings& settings) {
        try {
            // The appended line feed makes writeLine always start the error text on its own line
            // under the header.
            std::string message = text + "\n";
            if (settings.dumpOnError) {
                std::string path;
                // path is filled even when the dump fails, so the message names the path it tried.
                const std::string reason = writeDump(path);
                if (reason.empty())
                    message += "Dump is here: " + path + "\n";
                else
                    message += "Failed to create dump (" + path + ") reason: " + reason + "\n";
            }
            writeLine(settings, level::ERROR, message);
        } catch (const std::bad_alloc&) {
            // Out of memory, the bare text is written. A dump already written is then not named in
            // the entry.
            writeLine(settings, level::ERROR, text);
        }
    });
}

void LogImpl::error(const char* text) { fromText(text, [this](const std::string& s) { error(s); }); }

void LogImpl::failure(const std::string& expression, const std::string& description, const std::string& file,
                      int line) {
    enter(level::FAILURE, [&](const Settings& settings) {
        std::string path;
        std::string reason;
        try {
            // A failure writes a dump whatever dumpOnError says.
            reason = writeDump(path);
        } catch (const std::bad_alloc&) {
            // When the allocation failed before path was set, the report names an empty path.
            reason = "Dmp bad_alloc";
        }
        try {
            std::string message =
                "An assertion occurred in the Quarvel server.\nThis could be serious and you should contact the "
                "developer with this information.\nExpression: " +
                expression + "\n" + "Description: " + description + "\n" + "File: " + file + "\n" +
                "Line: " + util::toString(static_cast<uint32_t>(line)) + "\n" + "\n" + "Please contact " +
                SUPPORT_ADDRESS +
                " with this information.\nThank you for helping us improve our software.\n\n" +
                (reason.empty() ? "Crash dump here: " + path
                                : "Failed to create crash dump (" + path + ") reason: " + reason) +
                "\n";
            writeLine(settings, level::FAILURE, message);
        } catch (const std::bad_alloc&) {
            // Without memory for the framed report, the three parts go out as separate lines, each
            // with a header if memory allows. The line number and the dump are left out.
            writeLine(settings, level::FAILURE, expression);
            writeLine(settings, level::FAILURE, description);
            writeLine(settings, level::FAILURE, file);
        }
    });
}

std::string LogImpl::writeDump(std::string& path) {
    util::FixedStream<128> name;
    // Thread 42 at 1000 seconds gives "dump_threadid_42_time_1000.dmp".
    name << "dump_threadid_" << static_cast<unsigned long long>(platform::thread::currentThreadId()) << "_time_"
         << static_cast<long long>(std::time(nullptr)) << ".dmp";
    // _logsFolder ends in a separator, so plain concatenation makes the path.
    path = _logsFolder + name.c_str();
    try {
        _writeDump->write(path);
    } catch (const windows::debug::WriteDumpException& e) {
        // A failed dump returns its message as the reason and leaves older dumps in place.
        return e.what();
    }
    // Old dumps are pruned only after a dump was written, down to DUMPS_KEPT files matching
    // DUMP_NAMES.
    windows::debug::removeOldestDumps(_logsFolder, DUMP_NAMES, DUMPS_KEPT, path);
    return std::string();
}

void LogImpl::writeLine(const Settings& settings, int32_t entryLevel, const std::string& text) {
    util::StringStream<4096> line;
    // composed turns true only when the whole line was built. Otherwise output gets the raw text
    // with no header.
    bool composed = false;
    try {
        // Running out of memory costs a piece of the header, not the line.
        try {
            appendHeader(line, entryLevel);
        } catch (const std::bad_alloc&) {
        }
        if (settings.logMemory) {
            try {
                appendMemory(line, *_memoryStatus);
            } catch (const std::bad_alloc&) {
            }
        }
        // "a\nb" goes on the line after the header; "abc" follows the header after a blank.
        line << (text.find('\n') != std::string::npos ? "\n" : " ");
        line.append(text.data(), text.size());
        line << "\n";
        composed = true;
    } catch (...) {
        // rethrowIfTerminating may pass the exception on; any other exception leaves composed
        // false.
        platform::thread::rethrowIfTerminating();
        // Anything else: the text goes out without its header.
    }
    if (composed)
        output(settings, line.c_str(), line.size());
    else
        output(settings, text.data(), text.size());
}

void LogImpl::output(const Settings& settings, const char* text, std::size_t size) {
    // What goes to the console: the line, or why the file did not take it.
    const char* echo = text;
    std::size_t echoSize = size;
    // The room is a line's size plus space for the prefix, so the failure text fits in place of
    // the line.
    util::FixedStream<4096 + 64> failed;
    try {
        if (settings.toFile) {
            // Borrowing _fileLine under the mutex lets each line reuse one allocation instead of
            // allocating per line.
            KeptBuffer line(_fileLine);
            line.bytes.assign(text, text + size);
            try {
                _saveFile->save(_logFile, line.bytes, io::filesystem::OPEN_MODE_APPEND);
            } catch (const exceptions::Exception& e) {
                failed << "Error when logging: " << e.what() << "\n";
            } catch (const std::exception& e) {
                failed << "Error when logging: " << e.what() << "\n";
            } catch (...) {
                platform::thread::rethrowIfTerminating();
                failed << "A ... exception occured when trying to log a message.\n";
            }
            if (failed.size() > 0) {
                echo = failed.c_str();
                echoSize = failed.size();
                // Standard error hears only the first failing line after a success. Fail, fail,
                // success, fail writes to standard error on the first and fourth lines. The
                // console gets the failure text instead of the line every time.
                if (!_fileFailing) writeTo(stderr, echo, echoSize);
            }
            // Only a line that was sent to the file changes _fileFailing. A console-only line
            // leaves it as it was.
            _fileFailing = failed.size() > 0;
        }
        if (settings.toConsole) writeConsole(echo, echoSize);
    } catch (const std::bad_alloc&) {
        // When the buffer copy cannot be allocated, the console gets the raw text, and
        // _fileFailing keeps its value.
        if (settings.toConsole) writeConsole(text, size);
    }
}

}  // namespace quarvel
}  // namespace borvane
