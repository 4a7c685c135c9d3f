#pragma once

#include "foundation/windows/file/DiskSpace.h"

namespace windows {
namespace file {

class DiskSpaceImpl final : public DiskSpace {
public:
    uint64_t getFreeSpace(const std::string& directory) override;
};

}  // namespace file
}  // namespace windows
