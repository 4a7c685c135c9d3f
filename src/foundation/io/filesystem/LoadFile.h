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
    // missing name is also looked up ignoring letter case in its folder.
    // Throws LoadFileExceptionImpl (with the file name, the current folder,
    // the system error and the failing step) when the file cannot be opened
    // or read, is a folder, is shorter than bytes, or holds 2^31 bytes or
    // more.
    virtual std::vector<char> load(const std::string& fileName, uint32_t bytes) = 0;
};

}  // namespace filesystem
}  // namespace io
