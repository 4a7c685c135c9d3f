#include "foundation/windows/file/CreateFolderImpl.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/platform/errorresources/SystemErrors.h"

namespace windows {
namespace file {

void CreateFolderImpl::create(const std::string& path, bool failIfExists) {
    // A folder that exists under another letter case is this folder.
    const std::string resolved = io::filesystem::resolveLetterCase(path);
    if (::mkdir(resolved.c_str(), 0777) == 0) return;
    const int error = errno;
    if (error == EEXIST && !failIfExists) return;
    platform::errorresources::throwSystemError<CreateFolderException>(
        "Could not create the directory: " + path + ".\n\n", error);
}

}  // namespace file
}  // namespace windows
