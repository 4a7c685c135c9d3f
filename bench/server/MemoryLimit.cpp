// Preloaded into the server (LD_PRELOAD) by bench/server/run.sh and by the
// process tests of the memory budget: the process lives under a memory limit
// of QUARVEL_MEMORY_LIMIT bytes, as in a container. Whoever reads
// /proc/meminfo sees MemTotal as the limit and MemAvailable as the limit less
// the process's resident memory (neither more than the machine's own
// figure), so the registry unloads classifiers, and the server sizes the
// budget of its requests, as it would under such a limit. Every other file
// opens as usual.

// Both open and open64 are defined here, so neither may stand for the other.
#undef _FILE_OFFSET_BITS

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string readAll(const char* path) {
    std::string text;
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return text;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

uint64_t residentBytes() {
    unsigned long long size = 0, resident = 0;
    std::sscanf(readAll("/proc/self/statm").c_str(), "%llu %llu", &size, &resident);
    return static_cast<uint64_t>(resident) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Replaces the figure of key in text, in kB, with at most bytes.
void cutFigure(std::string& text, const std::string& key, uint64_t bytes) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return;
    const std::size_t end = text.find('\n', at);
    const uint64_t machine = std::strtoull(text.c_str() + at + key.size(), nullptr, 10) * 1024;
    if (bytes > machine) bytes = machine;
    text.replace(at, end - at, key + " " + std::to_string(bytes / 1024) + " kB");
}

// The machine's figures cut down to what the limit leaves.
int limitedMemInfo(uint64_t limit) {
    std::string text = readAll("/proc/meminfo");
    const uint64_t used = residentBytes();
    cutFigure(text, "MemTotal:", limit);
    cutFigure(text, "MemAvailable:", limit > used ? limit - used : 0);
    const int fd = ::memfd_create("meminfo", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return -1;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

int openAt(int folder, const char* path, int flags, mode_t mode) {
    static const char* const setting = std::getenv("QUARVEL_MEMORY_LIMIT");
    if (setting && path && std::strcmp(path, "/proc/meminfo") == 0) {
        return limitedMemInfo(std::strtoull(setting, nullptr, 10));
    }
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

mode_t modeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt(folder, path, flags, mode);
}

int __open_2(const char* path, int flags) { return openAt(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return openAt(AT_FDCWD, path, flags, 0); }

}  // extern "C"
