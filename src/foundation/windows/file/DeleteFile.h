#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace file {

class DeleteFileException : public exceptions::Exception {};

class DeleteFileExceptionImpl : public exceptions::MessageException<DeleteFileException> {
public:
    using MessageException::MessageException;
};

class DeleteFileAccessDeniedException : public exceptions::MessageException<DeleteFileException> {
public:
    using MessageException::MessageException;
};

class DeleteFile {
public:
    // Deletes the file. A missing file in an existing folder is no error
    // unless mustExist. No access (a folder included) throws
    // DeleteFileAccessDeniedException; every other failure
    // DeleteFileExceptionImpl.
    virtual void deleteFile(const std::string& path, bool mustExist) = 0;
    virtual ~DeleteFile() = default;
};

}  // namespace file
}  // namespace windows
