#include "foundation/windows/file/DeleteFileImpl.h"

#include <unistd.h>

#include <cerrno>

#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/platform/errorresources/SystemErrors.h"

namespace windows {
namespace file {

void DeleteFileImpl::deleteFile(const std::string& path, bool mustExist) {
    const std::string resolved = io::filesystem::resolveLetterCase(path);
    if (::unlink(resolved.c_str()) == 0) return;
    const int error = io::filesystem::fileError(errno);
    if (!mustExist && io::filesystem::isFileNotFound(resolved, error)) return;
    if (error == EACCES || error == EPERM) {
        platform::errorresources::throwSystemError<DeleteFileAccessDeniedException>(
            "Access was denied when trying to delete the file: " + path + "\n", error);
    }
    platform::errorresources::throwSystemError<DeleteFileExceptionImpl>("Couldn't delete the file: " + path + "\n",
                                                                        error);
}

}  // namespace file
}  // namespace windows
