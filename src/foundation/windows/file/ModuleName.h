#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace file {

class ModuleNameException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// Does the job of Module with its own error type and text.
class ModuleName {
public:
    virtual ~ModuleName() = default;
    // The full file name of the module named by any address inside it (null:
    // the running executable). Throws ModuleNameException.
    virtual std::string getFileName(const void* module) = 0;
};

}  // namespace file
}  // namespace windows
