#pragma once

#include <string>

namespace io {
namespace filesystem {

// The system calls by which the file operations change the entries of a
// folder: a save renames its written copy over the target, a removal deletes
// a file, and both then flush the folder's entries to disk, without which a
// power loss may undo a change that was already reported done. Each works
// in one folder, given by a descriptor of it (HeldFolder), on names of its
// entries: so no change leaves that folder, wherever its path leads by then.
//
// Every such change goes through the instance in use: the system's, unless a
// test has put its own in place to watch or withhold changes (for instance
// one that forgets the changes a power loss would, those not followed by a
// flush of their folder).
class FolderChanges {
public:
    // How a rename treats an entry that already has the new name.
    enum class Rename {
        // Replaces it.
        Replacing,
        // Fails (EEXIST) and changes nothing.
        NotReplacing,
        // Exchanges the two names, both of which must exist (ENOENT
        // otherwise): each entry then has the other's name. Fails with
        // EINVAL (or ENOSYS) where the file system cannot, changing nothing.
        Exchanging,
    };

    virtual ~FolderChanges() = default;

    // Each returns 0 or the errno of the failure.
    virtual int rename(int folder, const std::string& from, const std::string& to, Rename how) = 0;
    virtual int remove(int folder, const std::string& name) = 0;
    // Flushes the entries of folder to disk. A file system that keeps
    // nothing to flush for a folder (fsync answers EINVAL) counts as
    // flushed.
    virtual int syncFolder(int folder) = 0;

    // The system's own; stateless, any thread.
    static FolderChanges& system();
    // The instance in use.
    static FolderChanges& current();
    // Puts changes in use (null: the system's) and returns the one in use
    // before. For tests: call it while no file operation runs; changes must
    // outlive its use.
    static FolderChanges* use(FolderChanges* changes);
};

// The folder part of path: everything up to and including its last
// separator, empty when it has none (the current folder).
std::string folderOf(const std::string& path);

}  // namespace filesystem
}  // namespace io
