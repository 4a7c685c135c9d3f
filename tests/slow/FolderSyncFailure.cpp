// Preloaded (LD_PRELOAD) into the server by the shared-folder process tests:
// every flush of a folder (fsync on a folder's descriptor) fails with EIO,
// as on a disk that fails while the server runs; the flush of a file goes to
// the system as usual.

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" int fsync(int fd) {
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
