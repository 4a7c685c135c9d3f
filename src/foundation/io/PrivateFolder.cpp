/*
 * Opens a folder, creating it once if absent, and accepts it only when the opened folder itself
 * belongs to this user and is not writable by group or others.
 */
#include "foundation/io/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/io/FileDescriptor.h"

namespace io {

int openPrivateFolder(const std::string& path, FileDescriptor& folder, bool create) {
    FileDescriptor opened;
    for (int attempt = 0;; ++attempt) {
        opened = FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.valid()) break;
        const int error = errno;
        if (error != ENOENT || !create || attempt > 0) return error;
        // EEXIST means another process made the folder in between; the single retry opens it, and
        // a second failure returns.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat status{};
    if (::fstat(opened.get(), &status) != 0) return errno;
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EACCES;
    folder = std::move(opened);
    return 0;
}

}  // namespace io
