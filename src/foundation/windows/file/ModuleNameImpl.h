#pragma once

#include "foundation/windows/file/ModuleName.h"

namespace windows {
namespace file {

class ModuleNameImpl final : public ModuleName {
public:
    std::string getFileName(const void* module) override;
};

// The folder of the running executable with a trailing '/'. Throws
// ModuleNameException.
std::string getModuleDirectory();

}  // namespace file
}  // namespace windows
