#pragma once

#include "foundation/windows/file/CreateFolder.h"

namespace windows {
namespace file {

class CreateFolderImpl : public CreateFolder {
public:
    void create(const std::string& path, bool failIfExists) override;
};

}  // namespace file
}  // namespace windows
