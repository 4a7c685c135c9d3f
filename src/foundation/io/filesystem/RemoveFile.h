#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/IOException.h"
#include "foundation/io/filesystem/HeldFolder.h"

namespace io {
namespace filesystem {

class RemoveFileException : public exceptions::MessageException<IOException> {
public:
    using MessageException::MessageException;
};

// A removal that deleted the file but could not flush the folder to disk
// afterwards: the file is gone for everybody, but a power loss may still
// bring it back. Its text is that of any other failed removal.
class RemoveFileNotFlushedException final : public RemoveFileException {
public:
    explicit RemoveFileNotFlushedException(const char* text) : RemoveFileException(text) {}
};

class RemoveFile {
public:
    virtual ~RemoveFile() = default;

    // Deletes the file and flushes its folder to disk, so that the removal
    // outlives a power loss; a missing file in an existing folder is no
    // error. Throws RemoveFileException when the deletion fails, and
    // RemoveFileNotFlushedException when the file is deleted but the flush
    // fails.
    virtual void remove(const std::string& fileName) = 0;

    // As remove, in folder, and only while folder stands at fileName's
    // path: the file that fileName's last component means there
    // (resolveNameIn), through folder's descriptor, so that nothing is
    // deleted in another folder, wherever the path leads meanwhile. The file
    // first takes a temporary name; only when folder stands at the path then
    // is it deleted. Otherwise (the folder moved, replaced or removed, a link
    // on the way turned, before or during the removal) the file keeps or
    // gets back its name (flushed to disk) and FolderChangedException is
    // thrown. A deletion that fails gives the file its name back too and
    // throws RemoveFileException. A file that cannot get its name back is
    // kept under a name that no clean-up takes, and the RemoveFileException
    // names it. On a file system that renames only by replacing, the file is
    // deleted where it stands, and only the comparison before holds. A
    // folder at the name is refused as remove refuses it; a missing file is
    // no error.
    virtual void removeIn(const std::string& fileName, const HeldFolder& folder) = 0;
};

}  // namespace filesystem
}  // namespace io
