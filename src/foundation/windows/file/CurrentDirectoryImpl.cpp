#include "foundation/windows/file/CurrentDirectoryImpl.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/Path.h"

namespace windows {
namespace file {

void CurrentDirectoryImpl::set(const std::string& path) {
    if (::chdir(io::filesystem::resolveLetterCase(path).c_str()) == 0) return;
    const int error = errno;
    platform::errorresources::throwSystemError<SetCurrentDirectoryException>(
        "Could not set the directory, " + path + ", to the current directory.\n\n", error);
}

std::string CurrentDirectoryImpl::get() {
    // No length limit: the system sizes the buffer.
    char* current = ::getcwd(nullptr, 0);
    if (!current) {
        const int error = errno;
        platform::errorresources::throwSystemError<GetCurrentDirectoryException>(
            "Couldn't get the current directory.\n\n ", error);
    }
    std::string result(current);
    std::free(current);
    result += util::PATH_SEPARATOR;
    return result;
}

}  // namespace file
}  // namespace windows
