#include "foundation/io/filesystem/FileSystemHelper.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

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

}  // namespace

std::string resolveLetterCase(const std::string& path) {
    struct stat info;
    if (path.empty() || ::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return path;
    PathParts parts;
    if (!splitPath(path, parts) || parts.name == "." || parts.name == "..") return path;
    // A folder on the way may be missing under this case too (the registry
    // lower-cases whole paths): resolve it first, one level at a time.
    const std::string head = parts.head.empty() ? parts.head : resolveLetterCase(parts.head);

    std::vector<windows::file::FolderEntry> entries;
    if (windows::file::FolderListing::list(head.empty() ? "." : head, entries) != 0) return path;
    const std::string wanted = util::toLower(parts.name);
    const std::string* found = nullptr;
    for (const windows::file::FolderEntry& entry : entries) {
        if (entry.name == "." || entry.name == ".." || util::toLower(entry.name) != wanted) continue;
        // Two names that differ only in case: no guessing between them.
        if (found) return path;
        found = &entry.name;
    }
    return found ? head + *found + parts.tail : path;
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
