#include "foundation/windows/file/DiskSpaceImpl.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/platform/errorresources/SystemErrors.h"

namespace windows {
namespace file {

uint64_t DiskSpaceImpl::getFreeSpace(const std::string& directory) {
    struct statvfs volume;
    if (::statvfs(io::filesystem::resolveLetterCase(directory).c_str(), &volume) == 0) {
        return static_cast<uint64_t>(volume.f_bfree) * static_cast<uint64_t>(volume.f_frsize);
    }
    const int error = errno;
    platform::errorresources::throwSystemError<DiskSpaceException>(
        "Could not get the amount of free disk space for the directory " + directory + "\n\n", error);
}

}  // namespace file
}  // namespace windows
