#pragma once

#include <string>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/FileDescriptor.h"
#include "foundation/io/IOException.h"
#include "foundation/io/filesystem/IdentifyFile.h"

namespace io {
namespace filesystem {

// A change of a file refused because its folder was no longer the one it
// was meant for (the folder moved or replaced, a link on the way turned):
// nothing was changed.
class FolderChangedException final : public exceptions::MessageException<IOException> {
public:
    using MessageException::MessageException;
};

// The folder of a file, opened once: the file operations that take it
// (SaveFile::replace, RemoveFile::remove) make every step of their change
// in this folder, through its descriptor, whatever its path names
// meanwhile; its identity (device and inode) is the folder's own. So a
// folder moved away from its path, or a link on the way turned to another,
// takes none of those steps with it into the folder that stands at the path
// now, and a caller that locked the folder by its identity changes nothing
// outside what it locked.
//
// The folder is opened for reading (its entries can be listed and flushed
// through the descriptor); where reading it is denied, it is opened for its
// path alone (O_PATH): its entries can still be made, renamed and removed,
// but not listed or flushed. Move-only; one owner at a time.
class HeldFolder final {
public:
    // Holds no folder.
    HeldFolder() = default;

    // Opens the folder in which the file operations take fileName's file
    // now: the folder part of fileName (folderOf; the current folder when it
    // has none), its letter case resolved, links on the way followed. When
    // there is no such folder or it cannot be opened, holds none (error()
    // tells why). Never throws but std::bad_alloc.
    explicit HeldFolder(const std::string& fileName);

    HeldFolder(HeldFolder&&) = default;
    HeldFolder& operator=(HeldFolder&&) = default;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    bool held() const { return _folder.valid(); }
    // 0, or the errno that kept the folder from being opened.
    int error() const { return _error; }
    // The folder's identity; one that does not exist when none is held.
    const FolderIdentity& identity() const { return _identity; }
    // The folder's path as it was resolved when it was opened (for
    // messages, and for the folder's own bookkeeping); it may name another
    // folder by now.
    const std::string& path() const { return _path; }
    // The descriptor, for the file operations; -1 when none is held.
    int descriptor() const { return _folder.get(); }

    // Whether the folder that fileName's folder part names now (resolved as
    // above) is this one; false when none is held.
    bool standsAt(const std::string& fileName) const;

    // Where the folder is now, as the system tells it (it may have moved
    // since it was opened), ending in a separator; path() when the system
    // cannot tell. For messages. Never throws but std::bad_alloc.
    std::string whereNow() const;

private:
    FileDescriptor _folder;
    int _error = 0;
    FolderIdentity _identity;
    std::string _path;
};

}  // namespace filesystem
}  // namespace io
