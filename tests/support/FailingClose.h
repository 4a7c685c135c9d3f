#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Lets a test make the next close() calls of this program fail after the
// descriptor is gone, as a failing network or full disk reports it. The
// program's code reaches close() through the definition below; every other
// call passes straight to the system.
//
// It defines close() itself: include it in one test file of a binary only.
namespace testsupport {

inline std::atomic<int> failingCloses{0};
// When set, only closes of files whose path ends so count and fail.
inline std::atomic<const char*> failingClosesSuffix{nullptr};

// The next count closes (of files whose path ends with suffix, when given)
// fail with EIO.
inline void failNextCloses(int count, const char* suffix = nullptr) {
    failingClosesSuffix = suffix;
    failingCloses = count;
}

inline bool closeMayFail(int fd) {
    const char* suffix = failingClosesSuffix.load();
    if (!suffix) return true;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, path, sizeof path - 1);
    if (size < 0) return false;
    path[size] = 0;
    const std::size_t length = std::strlen(suffix);
    return static_cast<std::size_t>(size) >= length && std::strcmp(path + size - length, suffix) == 0;
}

}  // namespace testsupport

// Where a sanitizer runs, its own close: ThreadSanitizer must see every
// close, or it takes a descriptor number that another thread is given anew
// for a race. Null elsewhere.
extern "C" int __interceptor_close(int fd) __attribute__((weak));

extern "C" int close(int fd) {
    const bool mayFail = testsupport::failingCloses.load() > 0 && testsupport::closeMayFail(fd);
    const long result = __interceptor_close ? __interceptor_close(fd) : ::syscall(SYS_close, fd);
    int pending = mayFail ? testsupport::failingCloses.load() : 0;
    while (pending > 0 && !testsupport::failingCloses.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(result);
}
