#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/IOException.h"
#include "foundation/io/filesystem/HeldFolder.h"
#include "foundation/io/filesystem/IdentifyFile.h"

namespace io {
namespace filesystem {

// Groups the failures of loading a file and of asking its size.
class LoadFileException : public IOException {};

class LoadFileExceptionImpl : public exceptions::MessageException<LoadFileException> {
public:
    using MessageException::MessageException;
};

// Lock and sharing violations do not occur on this platform; the classes
// stay so that callers can keep catching them.
class LoadFileLockedViolationException : public exceptions::MessageException<LoadFileException> {
public:
    using MessageException::MessageException;
};

class LoadFileSharingViolationException : public exceptions::MessageException<LoadFileException> {
public:
    using MessageException::MessageException;
};

// Reads whole files. Stateless; callable from any thread.
class LoadFile {
public:
    virtual ~LoadFile() = default;

    // The whole file when bytes is 0, otherwise its first bytes bytes. A
    // name is looked up ignoring letter case where it does not exist as
    // written (resolveLetterCase). Never blocks on opening: throws
    // LoadFileExceptionImpl (with the file name, the current folder, the
    // system error and the failing step) when the file cannot be opened or
    // read, is a folder, a pipe, a socket or a device, is shorter than bytes,
    // holds more bytes than a text of this build can hold (2^31 - 1 in a
    // 64-bit build, 2^30 - 1 in a 32-bit one), or when there is not enough
    // memory for its bytes.
    virtual std::vector<char> load(const std::string& fileName, uint32_t bytes) = 0;

    // As load of the whole file, of the file that fileName's last component
    // means in folder (resolveNameIn), opened once through folder's
    // descriptor, whatever the path names meanwhile. loaded gets that file's
    // identity as it was read: its path (fileName's folder part as the file
    // operations resolve it, and the name), its stamp from the descriptor
    // the bytes were read through, and the folder index's mark of the name's
    // lookup; so the bytes and the identity are of one file. A folder that
    // is not held fails as a missing file.
    virtual std::vector<char> loadIn(const std::string& fileName, const HeldFolder& folder,
                                     FileIdentity& loaded) = 0;
};

}  // namespace filesystem
}  // namespace io
