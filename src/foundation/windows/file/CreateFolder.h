#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace file {

class CreateFolderException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

class CreateFolder {
public:
    virtual ~CreateFolder() = default;

    // Creates one folder whose parent exists. An existing entry of that name
    // (letter case ignored) is no error unless failIfExists. Throws
    // CreateFolderException for every other failure.
    virtual void create(const std::string& path, bool failIfExists) = 0;
};

}  // namespace file
}  // namespace windows
