#pragma once

#include <cstdint>
#include <string>

#include "foundation/io/filesystem/IdentifyFile.h"

namespace io {
namespace filesystem {

// Keeps the names of a folder at hand, by their spelling in lower case, for
// the rule of PathRules::Confined that every spelling of a name means the
// first of its letter-case variants: resolvePath then finds a name's variants
// in a folder that an index keeps without reading the folder, at a cost that
// does not grow with the number of files.
//
// The names are read once; after that the system reports every change of
// the folder's entries, made by this or any other process of this machine,
// before the call that made the change returns (inotify), and every look
// takes in the changes reported since the one before. So a look that comes
// after a change (another process renamed or removed a file and then let a
// lock go that this one took) sees it. The index holds its folder open and
// reads, watches and examines it through that descriptor, so its names, its
// reports and its device and inode are of one folder; each look compares
// that folder with the one the path names then: when the path has come to
// name another folder (the folder replaced, a link on the way turned), or
// the folder went, or the system dropped reports it could not keep, the
// names are read anew. Where the system reports nothing (it has no watch or
// descriptor to spare: watchError tells why), every look reads the folder,
// as for a folder that no index keeps. Changes that another machine makes
// over a network file system are not reported, and lock files do not cover
// them either.
//
// One index per folder text in a process, however many objects name it; it
// lives while one of them does and holds its folder open, and one descriptor
// serves the reports of all indexes of the process. A process made by fork keeps its own indexes, apart from its
// parent's. Every function may be called from any thread.
class FolderIndex {
public:
    // folder: spelled as the folder part of the paths that the file
    // operations get (see folderOf: up to and including the last separator,
    // empty for the current folder). Reads the names at once when the folder
    // is there, else at the first look. Never throws but std::bad_alloc.
    explicit FolderIndex(const std::string& folder);
    ~FolderIndex();

    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    enum class Look {
        // No index keeps folder, or it cannot tell now: read the folder.
        NotKept,
        // The folder has no name equal to name ignoring case.
        None,
        // first holds the first of them in listing order.
        Found,
    };

    // The names of folder (spelled as above) that equal name ignoring ASCII
    // case, temporary files of saves left out: the first of them in listing
    // order (windows::file::FolderListing::nameLess) into first. Unless the
    // index is not kept, resolved gets the folder as the file operations take
    // it, its letter case resolved (resolveLetterCase): an index kept for
    // "./Store/" serves the paths spelled so when the folder on disk is
    // "./store/".
    // seen, when given, gets a mark of the changes that the indexes had
    // taken in at this look (quietSince), or 0 when the answer came from no
    // index.
    static Look firstVariant(const std::string& folder, const std::string& name, std::string& first,
                             std::string& resolved, uint64_t* seen = nullptr);

    // The same in the folder of that identity, whatever path names it: from
    // the index that keeps that very folder, when one does and its names are
    // complete; NotKept otherwise.
    static Look firstVariantIn(const FolderIdentity& folder, const std::string& name, std::string& first,
                               uint64_t* seen = nullptr);

    // Whether no folder that an index keeps can have changed its entries
    // since the look that gave seen: no index has taken in a change or read
    // its folder anew since, and the system holds no report that no index
    // has taken in yet. Made without the indexes' lock, at the cost of one
    // system call (a poll of the reports); false for a seen of 0, and
    // whenever it cannot tell.
    static bool quietSince(uint64_t seen);

    // 0 while the system reports the folder's changes (or the folder was not
    // there to watch); else the errno that kept the last try from watching
    // it (EMFILE: no report descriptor to spare, ENOSPC: no watch), while
    // every look reads the folder.
    int watchError() const;

private:
    std::string _folder;
};

}  // namespace filesystem
}  // namespace io
