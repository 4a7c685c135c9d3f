#include "foundation/io/filesystem/FileSystemHelper.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "foundation/io/OpenFolder.h"
#include "foundation/io/filesystem/FolderChanges.h"
#include "foundation/io/filesystem/FolderIndex.h"
#include "foundation/io/filesystem/HeldFolder.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/Path.h"
#include "foundation/util/StringHelper.h"
#include "foundation/windows/file/CurrentDirectoryImpl.h"
#include "foundation/windows/file/FolderListing.h"

namespace io {
namespace filesystem {
namespace {

// The parts of a path around its last component: path = head + name + tail,
// where tail holds the trailing separators.
struct PathParts {
    std::string head;
    std::string name;
    std::string tail;
};

bool splitPath(const std::string& path, PathParts& parts) {
    const std::size_t end = path.find_last_not_of(util::PATH_SEPARATOR);
    if (end == std::string::npos) return false;
    const std::size_t separator = path.rfind(util::PATH_SEPARATOR, end);
    const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
    parts.head = path.substr(0, start);
    parts.name = path.substr(start, end + 1 - start);
    parts.tail = path.substr(end + 1);
    return true;
}

// The entries of an open listing whose names equal name ignoring ASCII
// case, temporary files of saves left out, into found.
void matchesIgnoringCase(io::OpenFolder& listing, const std::string& name, std::vector<std::string>& found) {
    io::OpenFolder::Entry entry;
    while (listing.next(entry) == 0 && entry.name) {
        if (!util::equalsIgnoringCase(entry.name, name)) continue;
        if (windows::file::FolderListing::isTemporaryName(entry.name)) continue;
        found.emplace_back(entry.name);
    }
}

// The same of folder (the current folder when empty). False when the folder
// cannot be read.
bool matchesIgnoringCase(const std::string& folder, const std::string& name, std::vector<std::string>& found) {
    io::OpenFolder listing;
    if (listing.open(folder.empty() ? "." : folder) != 0) return false;
    matchesIgnoringCase(listing, name, found);
    return true;
}

// The first of matches in listing order.
const std::string& firstOf(const std::vector<std::string>& matches) {
    return *std::min_element(matches.begin(), matches.end(), windows::file::FolderListing::nameLess);
}

// The one entry of folder whose name equals name ignoring ASCII case, into
// found. False when there is none, when there are several (no guessing
// between them) or when the folder cannot be read.
bool findIgnoringCase(const std::string& folder, const std::string& name, std::string& found) {
    std::vector<std::string> matches;
    if (!matchesIgnoringCase(folder, name, matches) || matches.size() != 1) return false;
    found = matches.front();
    return true;
}

bool hasLetters(const std::string& name) {
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string resolveLetterCase(const std::string& path) {
    struct stat info;
    if (path.empty() || ::lstat(path.c_str(), &info) == 0) return path;
    const int error = errno;
    // Only a name that is missing can be found under another case.
    if (error != ENOENT) return path;

    // The ends of the components; separators stand between them as written.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != util::PATH_SEPARATOR && (i + 1 == path.size() || path[i + 1] == util::PATH_SEPARATOR)) {
            ends.push_back(i + 1);
        }
    }
    // The longest part that exists as written needs no lookup; usually that
    // is all but the last component.
    std::size_t known = ends.size();
    while (known > 0 && !exists(path.substr(0, ends[known - 1]))) --known;

    std::string resolved = path.substr(0, known > 0 ? ends[known - 1] : 0);
    bool reachable = true;
    std::size_t at = resolved.size();
    while (at < path.size()) {
        if (path[at] == util::PATH_SEPARATOR) {
            resolved += util::PATH_SEPARATOR;
            ++at;
            continue;
        }
        std::size_t end = path.find(util::PATH_SEPARATOR, at);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(at, end - at);
        at = end;
        // "." and ".." pass as they stand: the system resolves them against
        // the folders found so far. Once a name is found in no case, the
        // rest cannot exist and stays as written.
        if (reachable && name != "." && name != ".." && !exists(resolved + name)) {
            std::string found;
            if (findIgnoringCase(resolved, name, found)) {
                name = found;
            } else {
                reachable = false;
            }
        }
        resolved += name;
    }
    return resolved;
}

std::string resolvePath(const std::string& path, PathRules rules, uint64_t* seen) {
    if (seen) *seen = 0;
    PathParts parts;
    if (rules == PathRules::Followed || !splitPath(path, parts) || !hasLetters(parts.name)) {
        return resolveLetterCase(path);
    }
    // Every spelling of the name means the same entry, also one that exists
    // as written: otherwise a file read under one spelling could be written
    // or removed under another.
    std::string first, folder;
    switch (FolderIndex::firstVariant(parts.head, parts.name, first, folder, seen)) {
        case FolderIndex::Look::Found:
            return folder + first + parts.tail;
        case FolderIndex::Look::None:
            return folder + parts.name + parts.tail;
        case FolderIndex::Look::NotKept:
            break;
    }
    folder = parts.head.empty() ? parts.head : resolveLetterCase(parts.head);
    std::vector<std::string> matches;
    if (!matchesIgnoringCase(folder, parts.name, matches) || matches.empty()) return folder + parts.name + parts.tail;
    return folder + firstOf(matches) + parts.tail;
}

std::string resolvedFolderOf(const std::string& path) {
    const std::string folder = folderOf(path);
    // With its separator, a link as the last component is followed.
    return folder.empty() ? std::string(".") + util::PATH_SEPARATOR : resolveLetterCase(folder);
}

std::string resolveNameIn(const HeldFolder& folder, const std::string& name, PathRules rules, uint64_t* seen) {
    if (seen) *seen = 0;
    if (!folder.held() || !hasLetters(name)) return name;
    struct stat info;
    if (rules == PathRules::Followed && ::fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return name;
    }
    if (rules == PathRules::Confined) {
        std::string first;
        switch (FolderIndex::firstVariantIn(folder.identity(), name, first, seen)) {
            case FolderIndex::Look::Found:
                return first;
            case FolderIndex::Look::None:
                return name;
            case FolderIndex::Look::NotKept:
                break;
        }
    }
    io::OpenFolder listing;
    std::vector<std::string> matches;
    if (listing.open(folder.descriptor()) != 0) return name;
    matchesIgnoringCase(listing, name, matches);
    if (matches.empty()) return name;
    if (rules == PathRules::Followed) return matches.size() == 1 ? matches.front() : name;
    return firstOf(matches);
}

std::string pathBeside(const std::string& path, const std::string& name) {
    const std::string folder = folderOf(path);
    return (folder.empty() ? folder : resolveLetterCase(folder)) + name;
}

FileStamp stampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.changeSeconds = static_cast<int64_t>(info.st_ctim.tv_sec);
    stamp.changeNanoseconds = static_cast<int64_t>(info.st_ctim.tv_nsec);
    stamp.modifySeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    stamp.modifyNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return stamp;
}

FolderIdentity folderIdentity(const std::string& path) {
    const std::string resolved = resolvedFolderOf(path);
    FolderIdentity identity;
    struct stat info;
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return identity;
    identity.exists = true;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    return identity;
}

bool isFileNotFound(const std::string& path, int error) {
    if (error != ENOENT) return false;
    PathParts parts;
    if (!splitPath(path, parts)) return false;
    if (parts.head.empty()) return true;
    struct stat info;
    return ::stat(parts.head.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int fileError(int error) { return error == EISDIR ? EACCES : error; }

std::string detailedFileError(const std::string& description, const std::string& fileName,
                              const std::string& exceptionText, int systemError) {
    std::string text(description);
    text += "\nFilename: '";
    text += fileName;
    text += "'. ";
    try {
        std::string current = windows::file::CurrentDirectoryImpl().get();
        text += "\nCurrent Working Directory: '";
        text += current;
        text += "'.\n";
    } catch (const windows::file::CurrentDirectoryException& e) {
        text += "Couldn't get the current directory. Exception: ";
        text += e.what();
    }
    text += platform::errorresources::systemErrorText(static_cast<uint32_t>(systemError));
    text += "\nC++ exception: ";
    text += exceptionText;
    return text;
}

}  // namespace filesystem
}  // namespace io
