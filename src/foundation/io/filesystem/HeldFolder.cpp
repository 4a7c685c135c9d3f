#include "foundation/io/filesystem/HeldFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/util/Path.h"

namespace io {
namespace filesystem {

HeldFolder::HeldFolder(const std::string& fileName) : _path(resolvedFolderOf(fileName)) {
    _folder = FileDescriptor(::open(_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!_folder.valid() && errno == EACCES) {
        // Its entries can still be changed through a descriptor of the path
        // alone; only listing and flushing it are denied, as they would be
        // by the path.
        _folder = FileDescriptor(::open(_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat info;
    if (!_folder.valid() || ::fstat(_folder.get(), &info) != 0) {
        _error = errno;
        static_cast<void>(_folder.close());
        return;
    }
    _identity.exists = true;
    _identity.device = static_cast<uint64_t>(info.st_dev);
    _identity.inode = static_cast<uint64_t>(info.st_ino);
}

bool HeldFolder::standsAt(const std::string& fileName) const {
    return held() && folderIdentity(fileName) == _identity;
}

std::string HeldFolder::whereNow() const {
    if (!held()) return _path;
    // The system follows a folder that moves: its descriptor's entry names
    // it where it is.
    const std::string entry = "/proc/self/fd/" + std::to_string(_folder.get());
    char target[4096];
    const ssize_t length = ::readlink(entry.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') return _path;
    std::string where(target, static_cast<std::size_t>(length));
    if (where.back() != util::PATH_SEPARATOR) where += util::PATH_SEPARATOR;
    return where;
}

}  // namespace filesystem
}  // namespace io
