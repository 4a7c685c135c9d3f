#pragma once

#include <cstdint>
#include <string>

#include "foundation/io/filesystem/IdentifyFile.h"
#include "foundation/io/filesystem/PathRules.h"

// The system's description of a file; only the file services' sources see
// its members.
struct stat;

namespace io {
namespace filesystem {

class HeldFolder;

// File names on the system this was designed for ignore letter case, and
// callers rely on it (the classifier registry keys its files by lower-cased
// paths). Every file and folder operation, folder listings included, passes
// its path through here. A path that exists as written comes back unchanged
// (one lstat). Otherwise each component that does not exist as written is
// replaced by the one entry of its folder whose name equals it ignoring ASCII
// case, from the first missing component on: "." and ".." pass as they stand
// and the system resolves them against the folders found so far; separators
// stay as written. A component with no such entry, or with several (no
// guessing between names that differ only in case), ends the lookup: it and
// everything after it stay as written, so a new file's name keeps its case
// in the folder that was found. Temporary files of unfinished saves are
// never matched. Never throws for a missing path; any thread.
std::string resolveLetterCase(const std::string& path);

// The path of the file that path names under rules (see PathRules): under
// Followed, resolveLetterCase; under Confined the folders on the way are
// resolved so, and the last component, when its folder holds names that
// differ from it only in letter case, becomes the first of them in listing
// order, whether or not it exists as written: a folder that a FolderIndex
// keeps is not read for it, any other folder is. seen, when given, gets the
// index's mark of that look (FolderIndex::firstVariant), 0 when no index
// answered. Never throws for a missing path; any thread.
std::string resolvePath(const std::string& path, PathRules rules, uint64_t* seen = nullptr);

// The folder in which the file operations take path's file now (see
// IdentifyFile::folder). Never throws but std::bad_alloc; any thread.
FolderIdentity folderIdentity(const std::string& path);

// That folder's path: the folder part of path (folderOf) with its letter
// case resolved, "./" when path has none. Never throws but std::bad_alloc;
// any thread.
std::string resolvedFolderOf(const std::string& path);

// The entry of folder that name (one path component) means under rules, as
// resolvePath takes the last component of a path in that folder: under
// Confined the first of the names that equal it ignoring ASCII case, in
// listing order, whether or not it exists as written; under Followed the
// name as written when it exists, else the one entry that equals it
// ignoring case. The names are those of a FolderIndex that keeps this very
// folder, else the folder is listed through its descriptor; when it cannot
// be listed, name stands as written. Never throws but std::bad_alloc; any
// thread.
// seen, when given, gets the index's mark of that look (as resolvePath's).
std::string resolveNameIn(const HeldFolder& folder, const std::string& name, PathRules rules,
                          uint64_t* seen = nullptr);

// The path by which resolvePath names the entry name of path's folder: the
// folder part of path (folderOf), its letter case resolved, and name.
std::string pathBeside(const std::string& path, const std::string& name);

// The stamp of a file as the system describes it (fstat, lstat).
FileStamp stampOf(const struct stat& info);

// Tells a missing file (ENOENT in an existing folder) from a missing folder
// on the way to it, which callers treat differently.
bool isFileNotFound(const std::string& path, int error);

// The error number to report when an operation failed with error: a folder
// used as a file counts as access denied.
int fileError(int error);

// The detailed text of a failed load or save: the description, the file
// name, the current folder, the system text of systemError and the failing
// step (exceptionText, "None." when no step failed).
std::string detailedFileError(const std::string& description, const std::string& fileName,
                              const std::string& exceptionText, int systemError);

}  // namespace filesystem
}  // namespace io
