#pragma once

#include "foundation/windows/file/Module.h"

namespace windows {
namespace file {

class ModuleImpl final : public Module {
public:
    std::string getFileName(const void* module) override;
};

// The full file name of the module (see Module); returns 0 or the errno of
// the failure. Shared by the module services.
int moduleFileName(const void* module, std::string& fileName);

}  // namespace file
}  // namespace windows
