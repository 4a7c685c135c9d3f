/*
 * Wraps a directory stream: open by path or by a held descriptor, read entries with next until the
 * name comes back null, and end with close or the destructor; each open first drops the listing
 * held before.
 */
#include "foundation/io/OpenFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/debug/assertion.h"

namespace io {
namespace {

DIR* streamOf(void* stream) { return static_cast<DIR*>(stream); }

}  // namespace

OpenFolder::~OpenFolder() { close(); }

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        close();
        _stream = other._stream;
        other._stream = nullptr;
    }
    return *this;
}

int OpenFolder::open(const std::string& path) {
    close();
    DIR* stream = ::opendir(path.c_str());
    if (!stream) {
        const int error = errno;
        return error;
    }
    _stream = stream;
    return 0;
}

int OpenFolder::open(int folder) {
    close();
    // Opening "." relative to folder gives a new descriptor of the same folder, which fdopendir
    // can own and closedir close, leaving the caller's untouched.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        const int error = errno;
        return error;
    }
    DIR* stream = ::fdopendir(own);
    if (!stream) {
        const int error = errno;
        ::close(own);
        return error;
    }
    _stream = stream;
    return 0;
}

int OpenFolder::next(Entry& entry) {
    ASSERT_DESC(valid(), "Reading a folder listing that is not open.");
    // Cleared first, so the end of the listing and any error leave a null name.
    entry = Entry();
    if (!valid()) return EBADF;
    DIR* stream = streamOf(_stream);
    // The end of the listing and a failed read both give null; only errno
    // tells them apart.
    errno = 0;
    const struct dirent* found = ::readdir(stream);
    if (!found) {
        const int error = errno;
        return error;
    }
    entry.name = found->d_name;
    if (found->d_type == DT_DIR) {
        entry.isFolder = true;
    } else if (found->d_type == DT_UNKNOWN || found->d_type == DT_LNK) {
        struct stat info;
        entry.isFolder = ::fstatat(::dirfd(stream), found->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    return 0;
}

int OpenFolder::close() {
    DIR* stream = streamOf(_stream);
    _stream = nullptr;
    if (!stream) return 0;
    if (::closedir(stream) == 0) return 0;
    const int error = errno;
    return error;
}

}  // namespace io
