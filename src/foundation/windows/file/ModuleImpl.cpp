/*
 * Finds the file of the loaded object that contains an address, using the dynamic loader's link
 * map. It falls back to /proc/self/exe for a null address or for the main program. moduleFileName
 * returns an errno, and getFileName turns a failure into a ModuleException.
 */
#include "foundation/windows/file/ModuleImpl.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "foundation/platform/errorresources/SystemErrors.h"

namespace windows {
namespace file {

namespace {

int executableFileName(std::string& fileName) {
    char buffer[PATH_MAX + 1];
    // readlink does not null-terminate, so the returned length alone delimits the name.
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length < 0) return errno;
    // A result that fills the whole buffer may be truncated, so it is refused.
    if (static_cast<std::size_t>(length) >= sizeof buffer) return ENAMETOOLONG;
    fileName.assign(buffer, static_cast<std::size_t>(length));
    return 0;
}

}  // namespace

int moduleFileName(const void* module, std::string& fileName) {
    if (!module) return executableFileName(fileName);
    Dl_info info;
    struct link_map* map = nullptr;
    // RTLD_DL_LINKMAP fills map with the object's link_map; a zero return means the address lies
    // in no loaded object.
    if (::dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) return EINVAL;
    // The loader keeps no path for the main program; it has one of its own.
    if (!map->l_name || !map->l_name[0]) return executableFileName(fileName);
    fileName = map->l_name;
    return 0;
}

std::string ModuleImpl::getFileName(const void* module) {
    std::string fileName;
    if (int error = moduleFileName(module, fileName)) {
        platform::errorresources::throwSystemError<ModuleException>("Could not get the module filename: ", error);
    }
    return fileName;
}

}  // namespace file
}  // namespace windows
