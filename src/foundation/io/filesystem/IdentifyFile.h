#pragma once

#include <cstdint>
#include <string>

namespace io {
namespace filesystem {

class HeldFolder;

// One state of a file: what tells it from the states before and after it.
// A save that replaces the file makes a new one (another inode), and any
// change in place moves its change time, which the system keeps in
// nanoseconds.
struct FileStamp {
    // False when there was no such file or it could not be examined; such a
    // stamp matches nothing.
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t changeSeconds = 0;
    int64_t changeNanoseconds = 0;
    // The time of the last write to the content, which a rename leaves.
    int64_t modifySeconds = 0;
    int64_t modifyNanoseconds = 0;

    // Whether both stamps are of an existing file and equal in every part.
    bool matches(const FileStamp& other) const {
        return sameContent(other) && changeSeconds == other.changeSeconds &&
               changeNanoseconds == other.changeNanoseconds;
    }
    // Whether both stamps are of one existing file whose content was not
    // written between them, whatever names it had meanwhile (a rename moves
    // the change time).
    bool sameContent(const FileStamp& other) const {
        return exists && other.exists && device == other.device && inode == other.inode && size == other.size &&
               modifySeconds == other.modifySeconds && modifyNanoseconds == other.modifyNanoseconds;
    }
};

// The file that a name stood for, as the file operations took it, and its
// stamp then.
struct FileIdentity {
    // Empty when nothing was looked up.
    std::string path;
    FileStamp stamp;
    // The folder index's mark of the look that took the name to path
    // (FolderIndex::quietSince); 0 when no index did.
    uint64_t namesSeen = 0;
};

// Which folder a path named at one moment. A folder moved away from the
// path, or replaced there by another (a copy put in its place, a link on
// the way turned to another folder), has another identity than the one
// there before.
struct FolderIdentity {
    // False when the path named no folder, or it could not be examined.
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FolderIdentity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode;
    }
    bool operator!=(const FolderIdentity& other) const { return !(*this == other); }
};

// Tells whether a file is still the one that was read or written before,
// without reading it. Stateless; callable from any thread. Changes made
// between two looks that leave the inode, the size and the change time as
// they were (a file replaced by one of the same size on an inode that the
// system gave anew, within one tick of the file system's clock) are not
// told apart.
class IdentifyFile {
public:
    virtual ~IdentifyFile() = default;

    // The file that fileName names, resolved as the other file operations of
    // the same path rules resolve it (PathRules, resolvePath), and its stamp.
    // Under Confined a symbolic link is stamped as the link, not followed.
    // Never throws but std::bad_alloc: a missing file or one that cannot be
    // examined gives a stamp that does not exist.
    virtual FileIdentity identify(const std::string& fileName) = 0;

    // Whether fileName still names known's file (what identify gave, now or
    // earlier), unchanged: one look at that file (stamp) when the folder
    // index has taken in no change of the folders it keeps since it resolved
    // the name, and none is waiting (FolderIndex::quietSince); otherwise the
    // name is resolved again, and when it still names the file,
    // known.namesSeen becomes the mark of that look. A folder replaced at the
    // path shows in the file's stamp (its file there is another), unless the
    // new folder holds the very same file (a hard link of it, unchanged) and
    // a letter-case variant of its name besides, which is then not seen
    // until the folder changes. Never throws but std::bad_alloc.
    virtual bool stillNames(const std::string& fileName, FileIdentity& known) = 0;

    // As identify, of the file that fileName's last component means in
    // folder (resolveNameIn), looked at through folder's descriptor,
    // whatever the path names meanwhile: so it tells which file stands in
    // that very folder. A folder at that name is no file, and a folder that
    // is not held holds none: both give a stamp that does not exist. Never
    // throws but std::bad_alloc.
    virtual FileIdentity identifyIn(const std::string& fileName, const HeldFolder& folder) = 0;

    // The stamp of exactly path, a path that identify returned: one look at
    // the file, no letter-case lookup (and under Confined no link followed),
    // so that it costs the same in a folder of any size. Never throws.
    virtual FileStamp stamp(const std::string& path) = 0;

    // The folder in which the file operations take fileName's file now: the
    // folder part of fileName, its letter case resolved, links on the way
    // followed. Never throws but std::bad_alloc.
    virtual FolderIdentity folder(const std::string& fileName) = 0;
};

}  // namespace filesystem
}  // namespace io
