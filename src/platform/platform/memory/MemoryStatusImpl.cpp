/*
 * Reads the machine's memory figures from /proc/meminfo: queryMemoryStatus reads at most 8192
 * bytes of the file into a stack buffer, parseMemInfo scans it line by line for the MemTotal and
 * MemAvailable figures, and parseKilobytes turns each kB figure into bytes with an overflow guard.
 * An open, read or parse failure throws MemoryStatusException through throwQueryFailed.
 */
#include "platform/platform/memory/MemoryStatusImpl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "foundation/io/FileDescriptor.h"
#include "foundation/platform/errorresources/SystemErrors.h"

namespace platform {
namespace memory {
namespace {

constexpr uint64_t KILOBYTE = 1024;

// The value of a "Key:   1234 kB" line that starts at line, in bytes.
bool parseKilobytes(const char* line, const char* end, uint64_t& bytes) {
    while (line < end && *line == ' ') ++line;
    uint64_t value = 0;
    const char* digits = line;
    for (; line < end && *line >= '0' && *line <= '9'; ++line) {
        const uint64_t digit = static_cast<uint64_t>(*line - '0');
        // Stops before value*10+digit would pass max/1024, so the final value*1024 still fits:
        // with max/1024 = 18014398509481983, a value of 1801439850948198 still takes the digit 3
        // but is rejected for 4.
        if (value > (std::numeric_limits<uint64_t>::max() / KILOBYTE - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Needs at least one digit followed by " kB"; anything after that on the line is ignored.
    if (line == digits || end - line < 3 || std::memcmp(line, " kB", 3) != 0) return false;
    bytes = value * KILOBYTE;
    return true;
}

[[noreturn]] void throwQueryFailed(int error) {
    platform::errorresources::throwSystemError<MemoryStatusException>(
        "Failed to get memory status using 'GlobalMemoryStatusEx'. ", error);
}

}  // namespace

bool parseMemInfo(const char* text, std::size_t size, MemoryStatusRecord& record) {
    static const char TOTAL[] = "MemTotal:";
    static const char AVAILABLE[] = "MemAvailable:";
    bool haveTotal = false;
    bool haveAvailable = false;
    MemoryStatusRecord found{};
    const char* const end = text + size;
    for (const char* line = text; line < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (!lineEnd) lineEnd = end;
        const std::size_t length = static_cast<std::size_t>(lineEnd - line);
        // The line must hold more than the key itself, and only the first line with each key
        // counts.
        if (!haveTotal && length > sizeof TOTAL - 1 && std::memcmp(line, TOTAL, sizeof TOTAL - 1) == 0) {
            if (!parseKilobytes(line + sizeof TOTAL - 1, lineEnd, found.totalPhysical)) return false;
            haveTotal = true;
        } else if (!haveAvailable && length > sizeof AVAILABLE - 1 &&
                   std::memcmp(line, AVAILABLE, sizeof AVAILABLE - 1) == 0) {
            if (!parseKilobytes(line + sizeof AVAILABLE - 1, lineEnd, found.availablePhysical)) return false;
            haveAvailable = true;
        }
        line = lineEnd + 1;
    }
    if (!haveTotal || !haveAvailable) return false;
    record = found;
    return true;
}

MemoryStatusRecord queryMemoryStatus() {
    io::FileDescriptor file(::open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
    if (!file.valid()) throwQueryFailed(errno);
    // The two figures are among the first lines; the rest may be cut.
    char text[8192];
    std::size_t size = 0;
    while (size < sizeof text) {
        const ssize_t got = ::read(file.get(), text + size, sizeof text - size);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throwQueryFailed(errno);
        }
        size += static_cast<std::size_t>(got);
    }
    MemoryStatusRecord record{};
    // Missing or malformed figures are reported with ENODATA, as no system call failed.
    if (!parseMemInfo(text, size, record)) throwQueryFailed(ENODATA);
    return record;
}

// Each figure reads the file afresh, so two calls may describe different moments.
uint64_t MemoryStatusImpl::availablePhysical() { return queryMemoryStatus().availablePhysical; }

uint64_t MemoryStatusImpl::totalPhysical() { return queryMemoryStatus().totalPhysical; }

}  // namespace memory
}  // namespace platform
