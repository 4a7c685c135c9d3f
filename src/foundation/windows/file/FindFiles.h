#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace file {

class FindFilesException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

class FindFiles {
public:
    virtual ~FindFiles() = default;

    // Lists the entries of initialDirectory that match any of the masks
    // (separated by ';', empty pieces skipped), mask by mask, each mask's
    // matches sorted by name. An entry counts when its attributes share a bit
    // with attributeMask; it is left out when its name is one of
    // excludedNames or when it is a folder and skipDirectories. Results are
    // initialDirectory + '/' (unless it ends in one) + name; "." and ".."
    // are folders like others. Asserts a non-empty initialDirectory. Throws
    // FindFilesException when the folder cannot be read (a missing folder
    // included).
    virtual std::vector<std::string> find(const std::string& initialDirectory, const std::string& masks,
                                          uint32_t attributeMask, std::vector<std::string> excludedNames,
                                          bool skipDirectories) = 0;
};

}  // namespace file
}  // namespace windows
