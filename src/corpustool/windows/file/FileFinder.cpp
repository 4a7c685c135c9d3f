/*
 * Walks a folder tree for a callback: openSearch lists a folder once into a FindHandle, keeping
 * the entries that match the filter, and find hands them to onFound (state 0 for the first, 1 for
 * later ones taken through findNext), searching each sub-folder that descend accepts. The two
 * Collect callbacks gather folder or file paths into found.
 */
#include "corpustool/windows/file/FileFinder.h"

#include <cerrno>
#include <cstddef>
#include <memory>

#include "foundation/debug/assertion.h"
#include "foundation/io/OpenFolder.h"
#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FunCall.h"
#include "foundation/util/Path.h"
#include "foundation/windows/file/CurrentDirectoryImpl.h"

namespace windows {
namespace file {

// An open search: the open folder, and its matching entries, read in one go
// when the search opens (already in listing order) and handed out one at a
// time. Deleting it closes the folder.
struct FindHandle {
    io::OpenFolder folder;
    std::vector<FindData> entries;
    // Index of the entry findNext hands out next; find takes entries[0] itself and sets this to 1.
    std::size_t next = 0;
};

namespace {

// NothingMatches is kept apart from the failures because find ends quietly on it, calling no
// callback.
enum class OpenResult { Opened, NothingMatches, PathNotFound, Failed };

std::string joinPath(const std::string& folder, const std::string& name) {
    // Adds a separator only when folder lacks a trailing one, so a folder named with one does not
    // get two.
    if (!folder.empty() && folder.back() == util::PATH_SEPARATOR) return folder + name;
    return folder + util::PATH_SEPARATOR + name;
}

int closeSearch(void* handle) {
    delete static_cast<FindHandle*>(handle);
    return 1;
}

// On any outcome but Opened the handle stays null, the unique_ptr frees the partial search, and
// errorCode holds the cause.
OpenResult openSearch(const std::string& folder, const std::string& filter, FindHandle*& handle, uint32_t& errorCode) {
    handle = nullptr;
    std::unique_ptr<FindHandle> search(new FindHandle);
    // A missing folder (or a file named as one) is the platform's "path not
    // found"; a folder without a matching entry is its "file not found".
    if (int error = FolderListing::open(folder, search->folder)) {
        errorCode = static_cast<uint32_t>(error);
        return error == ENOENT || error == ENOTDIR ? OpenResult::PathNotFound : OpenResult::Failed;
    }
    std::vector<FolderEntry> listing;
    if (int error = FolderListing::read(search->folder, listing)) {
        errorCode = static_cast<uint32_t>(error);
        return OpenResult::Failed;
    }
    for (FolderEntry& entry : listing) {
        if (FolderListing::matches(entry.name, filter)) search->entries.push_back(std::move(entry));
    }
    if (search->entries.empty()) {
        errorCode = static_cast<uint32_t>(ENOENT);
        return OpenResult::NothingMatches;
    }
    handle = search.release();
    return OpenResult::Opened;
}

bool isSelfOrParent(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

bool FileFinderImpl::findNext(FindHandle* handle, FindData& entry, uint32_t& errorCode) {
    // A null handle, left by a failed open, reads as the end of the listing.
    if (!handle || handle->next >= handle->entries.size()) {
        errorCode = NO_MORE_FILES;
        entry = FindData();
        return false;
    }
    entry = handle->entries[handle->next++];
    return true;
}

void FileFinderImpl::find(const std::string& startdir, const std::string& filter, FileFinderCallback& callback) {
    ASSERT_DESC(!startdir.empty(), "The folder to search must be named.");
    ASSERT_DESC(!filter.empty(), "The search needs a filter.");

    // The folder as it is named on disk: the paths handed out below it then
    // exist as they are, whatever letter case startdir was given in.
    const std::string folder = io::filesystem::resolveLetterCase(startdir);
    FindHandle* handle = nullptr;
    uint32_t errorCode = 0;
    OpenResult opened = openSearch(folder, filter, handle, errorCode);
    if (opened == OpenResult::NothingMatches) return;

    util::FunCall1<int (*)(void*), void*> closer(&closeSearch, handle);
    FindData entry{};
    bool openFailed = opened != OpenResult::Opened;
    if (!openFailed) {
        entry = handle->entries[0];
        handle->next = 1;
    }
    // On a failed open the callback gets an empty entry with failed set; reply 1, or any reply but
    // 0, ends the search there, and 0 raises the error below.
    int result = callback.onFound(entry, 0, openFailed, folder);
    if (result == 1) return;
    if (openFailed) {
        if (result != 0) return;
        const std::string context =
            "Error when using the FindFirstFile system call. \nThe error occured when opening a find file handle. "
            "Initial file/folder: '" +
            startdir + "'. Filter: '" + filter + "'" + lookedForIn(startdir) + "\n\n";
        // A missing folder, or a file named as one, gets its own exception type, apart from other
        // failures.
        if (opened == OpenResult::PathNotFound) {
            platform::errorresources::throwSystemError<FileFinderFolderNotFoundException>(context, errorCode);
        }
        platform::errorresources::throwSystemError<FileFinderExceptionImpl>(context, errorCode);
    }

    for (;;) {
        // Each sub-folder is searched right after its own onFound and before the next sibling; "."
        // and ".." are skipped so the walk never climbs back. Example: "a" (a folder) then "b.txt"
        // give onFound(a, 0), the search of a, then onFound(b.txt, 1).
        if (entry.isFolder() && !isSelfOrParent(entry.name) && callback.descend(entry, folder)) {
            find(joinPath(folder, entry.name), filter, callback);
        }
        bool stepped = findNext(handle, entry, errorCode);
        // The ordinary end of the listing is not passed on; findNext is virtual, so another
        // failure code can come, and that one is.
        if (!stepped && errorCode == NO_MORE_FILES) break;
        result = callback.onFound(entry, 1, !stepped, folder);
        if (result == 1) return;
        if (!stepped) {
            if (result != 0) return;
            platform::errorresources::throwSystemError<FileFinderExceptionImpl>(
                "Error when enumerating files/folders with FindNextFile. \nEnumerating files in: " + startdir +
                    "\n\n",
                errorCode);
        }
    }
}

std::string lookedForIn(const std::string& path) {
    // A path starting with the separator is absolute, so the working folder tells nothing about
    // it.
    if (!path.empty() && path.front() == util::PATH_SEPARATOR) return "";
    try {
        return "\nCurrent Working Directory: '" + CurrentDirectoryImpl().get() + "'.";
    } catch (const CurrentDirectoryException&) {
        // The error being reported matters more than its place.
        return "";
    }
}

namespace {

std::string keptPath(bool fullPath, const std::string& folder, const std::string& name) {
    return fullPath ? joinPath(folder, name) : name;
}

}  // namespace

int CollectDirCallback::onFound(const FindData& entry, uint32_t, bool failed, const std::string& folder) {
    // A failure is not taken: returning 0 makes find throw, while 2 below lets the search go on.
    if (failed) return 0;
    if (entry.isFolder() && !isSelfOrParent(entry.name)) found.push_back(keptPath(fullPath, folder, entry.name));
    return 2;
}

// find asks only about sub-folders other than "." and "..", so recursive alone decides.
bool CollectDirCallback::descend(const FindData&, const std::string&) { return recursive; }

int CollectFilesCallback::onFound(const FindData& entry, uint32_t, bool failed, const std::string& folder) {
    if (failed) return 0;
    if (!entry.isFolder()) found.push_back(keptPath(fullPath, folder, entry.name));
    return 2;
}

bool CollectFilesCallback::descend(const FindData&, const std::string&) { return recursive; }

}  // namespace file
}  // namespace windows
