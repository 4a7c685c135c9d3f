#pragma once

#include "foundation/windows/file/DeleteFile.h"

namespace windows {
namespace file {

class DeleteFileImpl final : public DeleteFile {
public:
    void deleteFile(const std::string& path, bool mustExist) override;
};

}  // namespace file
}  // namespace windows
