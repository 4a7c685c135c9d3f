#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"
#include "foundation/windows/file/WindowsFileException.h"

namespace windows {
namespace file {

class ModuleException : public exceptions::MessageException<WindowsFileException> {
public:
    using MessageException::MessageException;
};

// A module is named by any address inside it; null names the running
// executable.
class Module {
public:
    // The full file name of the module. Throws ModuleException.
    virtual std::string getFileName(const void* module) = 0;
    virtual ~Module() = default;
};

}  // namespace file
}  // namespace windows
