#pragma once

#include "foundation/windows/file/CreateFolder.h"

namespace windows {
namespace file {

class CreateFolderImpl final : public CreateFolder {
public:
    void create(const std::string& path, bool failIfExists) override;
};

}  // namespace file
}  // namespace windows
