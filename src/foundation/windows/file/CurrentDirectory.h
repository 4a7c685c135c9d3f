#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace file {

class CurrentDirectoryException : public exceptions::Exception {};

class GetCurrentDirectoryException : public exceptions::MessageException<CurrentDirectoryException> {
public:
    using MessageException::MessageException;
};

class SetCurrentDirectoryException : public exceptions::MessageException<CurrentDirectoryException> {
public:
    using MessageException::MessageException;
};

// The process-wide current folder. Set it only while no other thread runs.
class CurrentDirectory {
public:
    virtual ~CurrentDirectory() = default;
    // Throws SetCurrentDirectoryException.
    virtual void set(const std::string& path) = 0;
    // The current folder with a '/' appended (a root folder ends in two).
    // Throws GetCurrentDirectoryException.
    virtual std::string get() = 0;
};

}  // namespace file
}  // namespace windows
