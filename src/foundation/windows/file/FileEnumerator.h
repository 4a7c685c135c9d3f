#pragma once

#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace file {

class FileEnumeratorException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

class FileEnumerator {
public:
    virtual ~FileEnumerator() = default;

    // Full paths (directory + '/' + name) of the files, never folders, of
    // directory that match the masks ("*.txt;*.xml": all .txt files sorted
    // by name, then all .xml files). Throws FileEnumeratorException when the
    // folder cannot be read (a missing folder included).
    virtual std::vector<std::string> getFiles(const std::string& directory, const std::string& masks) = 0;
};

}  // namespace file
}  // namespace windows
