#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"
#include "foundation/windows/file/FolderListing.h"

namespace windows {
namespace file {

// The find record handed to callbacks: an entry of a folder listing.
using FindData = FolderEntry;

// Receives the entries of a search (see FileFinder::find).
class FileFinderCallback {
public:
    virtual ~FileFinderCallback() = default;
    // state is 0 for the first entry of a search and 1 for every later one;
    // failed is set when the step that produced the entry failed (the entry
    // is then empty); folder is the folder being searched. Returning 1 stops
    // the search of this folder, 0 with failed makes the finder raise its
    // error, any other value goes on.
    virtual int onFound(const FindData& entry, uint32_t state, bool failed, const std::string& folder) = 0;
    // Whether the sub-folder entry is searched as well.
    virtual bool descend(const FindData& entry, const std::string& folder) = 0;
};

// Keeps the sub-folders of a search ("." and ".." left out).
class CollectDirCallback final : public FileFinderCallback {
public:
    CollectDirCallback(bool withFullPath, bool searchSubfolders) : fullPath(withFullPath), recursive(searchSubfolders) {}
    int onFound(const FindData& entry, uint32_t state, bool failed, const std::string& folder) override;
    bool descend(const FindData& entry, const std::string& folder) override;

    std::vector<std::string> found;
    bool fullPath;
    bool recursive;
};

// Keeps the entries of a search that are not folders.
class CollectFilesCallback final : public FileFinderCallback {
public:
    CollectFilesCallback(bool withFullPath, bool searchSubfolders)
        : fullPath(withFullPath), recursive(searchSubfolders) {}
    int onFound(const FindData& entry, uint32_t state, bool failed, const std::string& folder) override;
    bool descend(const FindData& entry, const std::string& folder) override;

    std::vector<std::string> found;
    bool fullPath;
    bool recursive;
};

class FileFinderException : public exceptions::Exception {};

class FileFinderExceptionImpl : public exceptions::MessageException<FileFinderException> {
public:
    using MessageException::MessageException;
};

// The folder to search does not exist (or is not a folder).
class FileFinderFolderNotFoundException : public exceptions::MessageException<FileFinderException> {
public:
    using MessageException::MessageException;
};

// Searches a folder for entries whose names match a filter.
class FileFinder {
public:
    virtual ~FileFinder() = default;
    // Hands every entry of startdir whose name matches filter ('*' and '?',
    // ASCII case ignored) to callback, in the order of FolderListing, and searches
    // the sub-folders the callback asks for the same way. startdir and
    // filter must not be empty. startdir's letter case is resolved as for
    // every file operation (io::filesystem::resolveLetterCase), and the
    // callbacks get the folder as it is named on disk. Throws a FileFinderException when the folder
    // cannot be listed and the callback does not take the failure; a folder
    // with no matching entry is no error.
    virtual void find(const std::string& startdir, const std::string& filter, FileFinderCallback& callback) = 0;
};

struct FindHandle;

class FileFinderImpl final : public FileFinder {
public:
    void find(const std::string& startdir, const std::string& filter, FileFinderCallback& callback) override;
    // One step of an open search: the next entry, or false with errorCode
    // set when there is none (NO_MORE_FILES at the end of the listing).
    virtual bool findNext(FindHandle* handle, FindData& entry, uint32_t& errorCode);

    static constexpr uint32_t NO_MORE_FILES = 0xFFFFFFFFu;
};

// For an error about a relative path, the line that tells where it was
// looked for: "\nCurrent Working Directory: '" + the current folder (the
// tool's own folder) + "'." as the file layer writes it; empty for an
// absolute path, or when the current folder cannot be read. Never throws
// but for memory.
std::string lookedForIn(const std::string& path);

}  // namespace file
}  // namespace windows
