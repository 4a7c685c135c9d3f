#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Lets a test see which files this program flushed to disk with fsync(), and
// make the next flushes fail as a failing disk reports it. The program's code
// reaches fsync() through the definition below; the flush itself is the
// system's.
//
// It defines fsync() itself: include it in one test file of a binary only.
namespace testsupport {

inline std::mutex syncedMutex;
// The paths of the files flushed since the last takeSynced().
inline std::vector<std::string> syncedPaths;
inline std::atomic<int> failingSyncs{0};

// The paths flushed so far; forgets them.
inline std::vector<std::string> takeSynced() {
    std::lock_guard<std::mutex> lock(syncedMutex);
    std::vector<std::string> taken;
    taken.swap(syncedPaths);
    return taken;
}

// The next count flushes fail with EIO (after the system's flush).
inline void failNextSyncs(int count) { failingSyncs = count; }

inline std::string pathOfDescriptor(int fd) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, path, sizeof path - 1);
    return size < 0 ? std::string() : std::string(path, static_cast<std::size_t>(size));
}

}  // namespace testsupport

// Where ThreadSanitizer runs, its own fsync, which it must see. Null elsewhere.
extern "C" int __interceptor_fsync(int fd) __attribute__((weak));

extern "C" int fsync(int fd) {
    {
        std::lock_guard<std::mutex> lock(testsupport::syncedMutex);
        testsupport::syncedPaths.push_back(testsupport::pathOfDescriptor(fd));
    }
    const long result = __interceptor_fsync ? __interceptor_fsync(fd) : ::syscall(SYS_fsync, fd);
    int pending = testsupport::failingSyncs.load();
    while (pending > 0 && !testsupport::failingSyncs.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(result);
}
