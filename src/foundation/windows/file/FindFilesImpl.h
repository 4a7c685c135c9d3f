/*
 * Declares a final FindFiles implementation whose find takes a start folder, masks, an attribute
 * mask, names to exclude and a skip-directories flag.
 */
#pragma once

#include "foundation/windows/file/FindFiles.h"

namespace windows {
namespace file {

class FindFilesImpl final : public FindFiles {
public:
    std::vector<std::string> find(const std::string& initialDirectory, const std::string& masks,
                                  uint32_t attributeMask, std::vector<std::string> excludedNames,
                                  bool skipDirectories) override;
};

}  // namespace file
}  // namespace windows
