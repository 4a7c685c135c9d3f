/*
 * Writes a plain-text crash report to an open descriptor in four sections: a header, the thread's
 * last recorded fault with its stack, the current stack, and the process memory map. Every byte
 * goes through writeAll, which turns a failed write into WriteDumpException with errno set, so a
 * failure in any section ends the dump there. Each frame is resolved through the dynamic loader
 * and demangled where a symbol is found.
 */
#include "platform/windows/debug/MiniDumpImpl.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/io/FileDescriptor.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/DateAndTime.h"
#include "foundation/util/FixedStream.h"
#include "foundation/windows/file/ModuleNameImpl.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/windows/debug/MiniDumpException.h"
#include "platform/windows/seh/StructuredException.h"

namespace windows {
namespace debug {
namespace {

// The most frames writeStack takes; deeper frames are dropped.
constexpr int MAX_FRAMES = 64;

using Line = util::FixedStream<2048>;

// errno is set after the message is built, just before the throw, so the caller reads this error's
// number.
[[noreturn]] void throwWriteFailed(int error) {
    util::FixedStream<4096> message;
    message << "Unable to create dump file using 'MiniDumpWriteDump'. ";
    platform::errorresources::appendSystemError(message, static_cast<uint32_t>(error));
    errno = error;
    throw WriteDumpException(message.c_str());
}

// Loops over short writes and retries EINTR; any other failure throws.
void writeAll(int file, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file, data, size);
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            throwWriteFailed(error);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeText(int file, const char* text) { writeAll(file, text, std::strlen(text)); }

void writeLine(int file, const Line& line) { writeAll(file, line.c_str(), line.size()); }

// One frame: its address, module and function. A return address is looked
// up one byte back, so that a call at the very end of a function names that
// function; the faulting instruction itself is looked up as it is.
void writeFrame(int file, uint32_t index, const void* address, bool exact) {
    Line line;
    line << "  #" << index << " " << address << " ";
    const char* lookup = static_cast<const char*>(address) - (exact ? 0 : 1);
    Dl_info info;
    if (!dladdr(lookup, &info) || !info.dli_fname) {
        line << "?\n";
        writeLine(file, line);
        return;
    }
    line << info.dli_fname;
    if (info.dli_sname) {
        int status = -1;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        // Falls back to the raw symbol when demangling fails; free also accepts the null result.
        line << "(" << (status == 0 && demangled ? demangled : info.dli_sname) << "+0x";
        std::free(demangled);
        char offset[32];
        std::snprintf(offset, sizeof offset, "%llx",
                      static_cast<unsigned long long>(lookup - static_cast<const char*>(info.dli_saddr)));
        line << offset << ")";
    } else if (info.dli_fbase) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "%llx",
                      static_cast<unsigned long long>(lookup - static_cast<const char*>(info.dli_fbase)));
        line << "(+0x" << offset << ")";
    }
    line << "\n";
    writeLine(file, line);
}

void writeHeader(int file) {
    Line line;
    line << "Quarvel crash dump\nTime: " << util::currentDateAndTime().c_str()
         << "\nProcess id: " << static_cast<unsigned long long>(::getpid())
         << "\nThread id: " << static_cast<unsigned long long>(platform::thread::currentThreadId());
    char name[64] = {0};
    // On failure the name is left empty.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = 0;
    line << "\nThread name: " << name << "\nExecutable: ";
    // When the executable's name cannot be read, its exception text stands in its place.
    try {
        line << windows::file::ModuleNameImpl().getFileName(nullptr).c_str();
    } catch (const windows::file::ModuleNameException& e) {
        line << e.what();
    }
    line << "\n\n";
    writeLine(file, line);
}

void writeFault(int file) {
    windows::seh::FaultRecord fault;
    if (!windows::seh::lastFault(fault)) {
        writeText(file, "Last structured exception of this thread: none\n\n");
        return;
    }
    Line line;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(fault.code));
    line << "Last structured exception of this thread:\nCode: " << code << "\nSignal: "
         << static_cast<long long>(fault.signal) << " (code " << static_cast<long long>(fault.signalCode)
         << ")\nAddress: " << fault.address << "\nInstruction: " << fault.instruction << "\nStack:\n";
    writeLine(file, line);
    // The stack was taken inside the handler or the raise: start at the
    // frame where it happened.
    uint32_t first = 0;
    // If the faulting instruction is not among the frames, first stays 0 and the whole recorded
    // stack is written.
    for (uint32_t i = 0; i < fault.frameCount; ++i) {
        if (fault.frames[i] == fault.instruction) {
            first = i;
            break;
        }
    }
    for (uint32_t i = first; i < fault.frameCount; ++i)
        writeFrame(file, i - first, fault.frames[i], i == first && fault.signal != 0);
    writeText(file, "\n");
}

void writeStack(int file) {
    void* frames[MAX_FRAMES];
    // Frame 0 lies in this function, since the stack is taken here.
    const int count = backtrace(frames, MAX_FRAMES);
    writeText(file, "Stack of this thread:\n");
    for (int i = 0; i < count; ++i) writeFrame(file, static_cast<uint32_t>(i), frames[i], false);
    writeText(file, "\n");
}

void writeMemoryMap(int file) {
    writeText(file, "Memory map:\n");
    // The mappings are copied raw in 4096-byte reads; a failed open or read is reported like a
    // failed write.
    io::FileDescriptor maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (!maps.valid()) throwWriteFailed(errno);
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(maps.get(), chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            throwWriteFailed(error);
        }
        writeAll(file, chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

MiniDumpImpl::MiniDumpImpl() {
    void* frames[4];
    backtrace(frames, 4);
}

// Sections go in this order; one that throws leaves the earlier ones in the file and skips the
// rest.
void MiniDumpImpl::writeDump(int file) {
    writeHeader(file);
    writeFault(file);
    writeStack(file);
    writeMemoryMap(file);
}

}  // namespace debug
}  // namespace windows
