#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/IOException.h"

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
};

}  // namespace filesystem
}  // namespace io
