#include "foundation/windows/file/FolderListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/util/Path.h"

namespace windows {
namespace file {
namespace {

const char TEMPORARY_PREFIX[] = ".~save-";

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Iterative wildcard match with one backtrack point for the last '*'.
bool wildcardMatch(const char* name, const char* mask) {
    const char* starMask = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask && (*mask == '?' || upper(*mask) == upper(*name))) {
            ++mask;
            ++name;
        } else if (starMask) {
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    return *mask == 0;
}

bool isFolderEntry(const std::string& folder, const struct dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    // Links count as what they point to.
    std::string path = folder;
    if (path.empty() || path.back() != util::PATH_SEPARATOR) path += util::PATH_SEPARATOR;
    path += entry->d_name;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int FolderListing::list(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return errno;
    int error = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        std::string name(entry->d_name);
        if (isTemporaryName(name)) continue;
        entries.push_back(FolderEntry{name, isFolderEntry(folder, entry) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL});
    }
    ::closedir(dir);
    if (error) {
        entries.clear();
        return error;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return nameLess(a.name, b.name); });
    return 0;
}

bool FolderListing::matches(const std::string& name, const std::string& mask) {
    if (mask == "*.*") return true;
    return wildcardMatch(name.c_str(), mask.c_str());
}

const char* FolderListing::temporaryPrefix() { return TEMPORARY_PREFIX; }

bool FolderListing::isTemporaryName(const std::string& name) {
    return name.compare(0, sizeof TEMPORARY_PREFIX - 1, TEMPORARY_PREFIX) == 0;
}

bool FolderListing::nameLess(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char ua = upper(a[i]);
        const char ub = upper(b[i]);
        if (ua != ub) return static_cast<unsigned char>(ua) < static_cast<unsigned char>(ub);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace file
}  // namespace windows
