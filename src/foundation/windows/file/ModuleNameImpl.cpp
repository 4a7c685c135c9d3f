#include "windows/file/ModuleNameImpl.h"

#include "platform/errorresources/SystemErrors.h"
#include "util/FixedStream.h"
#include "util/StringHelper.h"
#include "windows/file/ModuleImpl.h"

namespace windows {
namespace file {

std::string ModuleNameImpl::getFileName(const void* module) {
    std::string fileName;
    if (int error = moduleFileName(module, fileName)) {
        util::FixedStream<4096> message;
        message << "Could not get the module filename for the module: " << module << "\n\n";
        platform::errorresources::appendSystemError(message, static_cast<uint32_t>(error));
        throw ModuleNameException(message.c_str());
    }
    return fileName;
}

std::string getModuleDirectory() { return util::directoryOf(ModuleNameImpl().getFileName(nullptr)); }

}  // namespace file
}  // namespace windows
