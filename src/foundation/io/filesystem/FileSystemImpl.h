#pragma once

#include "foundation/io/filesystem/ExistsDir.h"
#include "foundation/io/filesystem/ExistsFile.h"
#include "foundation/io/filesystem/LoadFile.h"
#include "foundation/io/filesystem/RemoveFile.h"
#include "foundation/io/filesystem/SaveFile.h"
#include "foundation/io/filesystem/SizeFile.h"

namespace io {
namespace filesystem {

// The file services over the operating system. None holds state; one
// instance of each may serve every thread of a program.

class LoadFileImpl final : public LoadFile {
public:
    std::vector<char> load(const std::string& fileName, uint32_t bytes) override;
};

class SaveFileImpl final : public SaveFile {
public:
    void save(const std::string& fileName, const std::vector<char>& data, uint32_t openMode) override;
};

class SizeFileImpl final : public SizeFile {
public:
    uint64_t size(const std::string& fileName, bool mustExist) override;
};

class ExistsFileImpl final : public ExistsFile {
public:
    bool exists(const std::string& fileName) override;
};

class RemoveFileImpl final : public RemoveFile {
public:
    void remove(const std::string& fileName) override;
};

class ExistsDirImpl final : public ExistsDir {
public:
    bool exists(const std::string& dirName) override;
};

}  // namespace filesystem
}  // namespace io
