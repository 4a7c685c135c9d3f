#pragma once

#include "foundation/io/filesystem/ExistsDir.h"
#include "foundation/io/filesystem/ExistsFile.h"
#include "foundation/io/filesystem/LoadFile.h"
#include "foundation/io/filesystem/PathRules.h"
#include "foundation/io/filesystem/RemoveFile.h"
#include "foundation/io/filesystem/SaveFile.h"
#include "foundation/io/filesystem/SizeFile.h"

struct stat;

namespace io {
namespace filesystem {

// The file services over the operating system. None holds state beyond the
// rules it takes paths by (PathRules, Followed unless given); one instance of
// each may serve every thread of a program.
//
// Under Confined, a path whose last component is a symbolic link fails: a
// load or save with the step "The path names a symbolic link, which is not
// followed." and the system text of ELOOP, a size query with the system text
// of ELOOP; ExistsFile reports the link as an existing file.
//
// A save that replaces a file, and a removal, flush the folder's entries to
// disk once the file is renamed or deleted (through FolderChanges), so that a
// save or removal reported done survives a power loss. A failed flush fails
// the save ("Flushing the folder to disk failed.") or the removal, although
// the change itself is made: SaveFileNotFlushedException and
// RemoveFileNotFlushedException tell so.

// Removes the temporary files in folder (a folder's path, with or without
// its separator) that no save or removal will use any more (see
// SaveFile::save): those whose process has ended and those that a copy of
// another folder took along. For a program's start, before its first
// change in the folder. Best effort: what cannot be read or removed stays;
// never throws but std::bad_alloc.
void removeTemporaries(const std::string& folder);

class LoadFileImpl final : public LoadFile {
public:
    explicit LoadFileImpl(PathRules rules = PathRules::Followed) : _rules(rules) {}
    std::vector<char> load(const std::string& fileName, uint32_t bytes) override;
    std::vector<char> loadIn(const std::string& fileName, const HeldFolder& folder, FileIdentity& loaded) override;

private:
    // Reads path, taken in the folder open at descriptor folder (AT_FDCWD:
    // as the path goes), as load does; info gets the file as it was read.
    std::vector<char> read(const std::string& fileName, int folder, const std::string& path, uint32_t bytes,
                           struct stat& info);

    const PathRules _rules;
};

class SaveFileImpl final : public SaveFile {
public:
    explicit SaveFileImpl(PathRules rules = PathRules::Followed) : _rules(rules) {}
    void save(const std::string& fileName, const std::vector<char>& data, uint32_t openMode) override;
    void replace(const std::string& fileName, const std::vector<char>& data, const HeldFolder& folder,
                 const FileStamp* replacing, FileIdentity& saved) override;

private:
    // Refuses data too large to save and an empty name.
    static void checkSave(const std::string& fileName, const std::vector<char>& data);

    const PathRules _rules;
};

class SizeFileImpl final : public SizeFile {
public:
    explicit SizeFileImpl(PathRules rules = PathRules::Followed) : _rules(rules) {}
    uint64_t size(const std::string& fileName, bool mustExist) override;

private:
    const PathRules _rules;
};

class ExistsFileImpl final : public ExistsFile {
public:
    explicit ExistsFileImpl(PathRules rules = PathRules::Followed) : _rules(rules) {}
    bool exists(const std::string& fileName) override;

private:
    const PathRules _rules;
};

class RemoveFileImpl final : public RemoveFile {
public:
    explicit RemoveFileImpl(PathRules rules = PathRules::Followed) : _rules(rules) {}
    void remove(const std::string& fileName) override;
    void removeIn(const std::string& fileName, const HeldFolder& folder) override;

private:
    const PathRules _rules;
};

class ExistsDirImpl final : public ExistsDir {
public:
    bool exists(const std::string& dirName) override;
};

}  // namespace filesystem
}  // namespace io
