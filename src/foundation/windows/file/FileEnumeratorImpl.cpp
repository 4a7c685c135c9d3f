#include "foundation/windows/file/FileEnumeratorImpl.h"

#include "foundation/windows/file/FindFilesImpl.h"

namespace windows {
namespace file {

std::vector<std::string> FileEnumeratorImpl::getFiles(const std::string& directory, const std::string& masks) {
    try {
        return FindFilesImpl().find(directory, masks, 0xFFFFFFFFu, std::vector<std::string>(), true);
    } catch (const FindFilesException& e) {
        throw FileEnumeratorException(e.what());
    }
}

}  // namespace file
}  // namespace windows
