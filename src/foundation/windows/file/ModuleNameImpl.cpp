/*
 * Puts moduleFileName behind the ModuleName interface: a failure message names the address and
 * throws ModuleNameException. getModuleDirectory takes util::directoryOf of the executable's own
 * file name.
 */
#include "foundation/windows/file/ModuleNameImpl.h"

#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/StringHelper.h"
#include "foundation/windows/file/ModuleImpl.h"

namespace windows {
namespace file {

std::string ModuleNameImpl::getFileName(const void* module) {
    std::string fileName;
    if (int error = moduleFileName(module, fileName)) {
        util::FixedStream<128> context;
        context << "Could not get the module filename for the module: " << module << "\n\n";
        platform::errorresources::throwSystemError<ModuleNameException>(context.c_str(), error);
    }
    return fileName;
}

// A null address asks for the running executable.
std::string getModuleDirectory() { return util::directoryOf(ModuleNameImpl().getFileName(nullptr)); }

}  // namespace file
}  // namespace windows
