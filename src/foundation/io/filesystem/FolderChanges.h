#pragma once

#include <string>

namespace io {
namespace filesystem {

// The system calls by which the file operations change the entries of a
// folder: a save renames its written copy over the target, a removal deletes
// a file, and both then flush the folder's entries to disk, without which a
// power loss may undo a change that was already reported done.
//
// Every such change goes through the instance in use: the system's, unless a
// test has put its own in place to watch or withhold changes (for instance
// one that forgets the changes a power loss would, those not followed by a
// flush of their folder).
class FolderChanges {
public:
    virtual ~FolderChanges() = default;

    // Each returns 0 or the errno of the failure.
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int remove(const std::string& path) = 0;
    // Flushes the entries of folder (ending in the separator; empty for the
    // current folder) to disk. A file system that keeps nothing to flush for
    // a folder (fsync answers EINVAL) counts as flushed.
    virtual int syncFolder(const std::string& folder) = 0;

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
