#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/IOException.h"

namespace io {
namespace filesystem {

class RemoveFileException : public exceptions::MessageException<IOException> {
public:
    using MessageException::MessageException;
};

class RemoveFile {
public:
    virtual ~RemoveFile() = default;

    // Deletes the file and flushes its folder to disk, so that the removal
    // outlives a power loss; a missing file in an existing folder is no
    // error. Throws RemoveFileException when the deletion or the flush fails.
    virtual void remove(const std::string& fileName) = 0;
};

}  // namespace filesystem
}  // namespace io
