#pragma once

#include <cstdint>
#include <string>

#include "foundation/io/filesystem/LoadFile.h"

namespace io {
namespace filesystem {

class SizeFileException : public exceptions::MessageException<LoadFileException> {
public:
    using MessageException::MessageException;
};

class SizeFile {
public:
    virtual ~SizeFile() = default;

    // The file's size in bytes. A missing file in an existing folder gives 0
    // unless mustExist; everything else that fails (a missing folder, a
    // folder, no access) throws SizeFileException.
    virtual uint64_t size(const std::string& fileName, bool mustExist) = 0;
};

}  // namespace filesystem
}  // namespace io
