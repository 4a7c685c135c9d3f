#include "foundation/io/filesystem/HeldFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "foundation/io/filesystem/FileSystemHelper.h"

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

}  // namespace filesystem
}  // namespace io
