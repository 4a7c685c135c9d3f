#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"

namespace io {
namespace filesystem {

class ExistsDirException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

class ExistsDir {
public:
    virtual ~ExistsDir() = default;

    // True when the path is a folder; false when it is missing or no folder.
    // Throws ExistsDirException when it cannot be examined (no access).
    virtual bool exists(const std::string& dirName) = 0;
};

}  // namespace filesystem
}  // namespace io
