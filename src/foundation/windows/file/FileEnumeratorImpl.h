#pragma once

#include "foundation/windows/file/FileEnumerator.h"

namespace windows {
namespace file {

class FileEnumeratorImpl final : public FileEnumerator {
public:
    std::vector<std::string> getFiles(const std::string& directory, const std::string& masks) override;
};

}  // namespace file
}  // namespace windows
