/*
 * Lists a folder through io::OpenFolder after resolving its letter case, drops names that start
 * with the temporary-save prefix, and sorts the rest with nameLess. A read error empties the
 * result and returns the errno. list opens a folder and then reads it, while read finishes a
 * listing the caller opened. matches and nameLess both fold only ASCII letters to upper case.
 */
#include "foundation/windows/file/FolderListing.h"

#include <algorithm>

#include "foundation/io/OpenFolder.h"
#include "foundation/io/filesystem/FileSystemHelper.h"

namespace windows {
namespace file {
namespace {

const char TEMPORARY_PREFIX[] = ".~save-";

// Folds only ASCII a-z, so bytes outside that range compare as they are.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Iterative wildcard match with one backtrack point for the last '*'.
bool wildcardMatch(const char* name, const char* mask) {
    const char* starMask = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*mask == '*') {
            // Marks where the mask resumes after the star and the name position from which the
            // star may absorb more.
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

}  // namespace

int FolderListing::open(const std::string& folder, io::OpenFolder& listing) {
    return listing.open(io::filesystem::resolveLetterCase(folder));
}

int FolderListing::list(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    io::OpenFolder listing;
    if (int error = open(folder, listing)) return error;
    return read(listing, entries);
}

int FolderListing::read(io::OpenFolder& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    io::OpenFolder::Entry entry;
    int error = 0;
    // A null entry.name with error 0 ends the listing.
    while ((error = folder.next(entry)) == 0 && entry.name) {
        if (isTemporaryName(entry.name)) continue;
        // Only folder or non-folder is kept, as one of the two attribute bits.
        entries.push_back(FolderEntry{entry.name, entry.isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL});
    }
    // An error part-way through drops the entries already read, so the caller gets either the full
    // listing or nothing.
    if (error) {
        entries.clear();
        return error;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return nameLess(a.name, b.name); });
    return 0;
}

bool FolderListing::matches(const std::string& name, const std::string& mask) {
    // "*.*" is special-cased so that it also matches names without a dot, which the general match
    // would reject.
    if (mask == "*.*") return true;
    return wildcardMatch(name.c_str(), mask.c_str());
}

const char* FolderListing::temporaryPrefix() { return TEMPORARY_PREFIX; }

bool FolderListing::isTemporaryName(std::string_view name) {
    // sizeof counts the terminating null, hence the minus one; substr clamps, so a shorter name
    // compares unequal.
    return name.substr(0, sizeof TEMPORARY_PREFIX - 1) == TEMPORARY_PREFIX;
}

bool FolderListing::nameLess(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char ua = upper(a[i]);
        const char ub = upper(b[i]);
        // The comparison is unsigned so that bytes above 127 sort after ASCII.
        if (ua != ub) return static_cast<unsigned char>(ua) < static_cast<unsigned char>(ub);
    }
    // When one name is a case-folded prefix of the other, the shorter sorts first.
    if (a.size() != b.size()) return a.size() < b.size();
    // Names of equal length that differ only in case fall back to byte order ("ABC" before "abc"),
    // so the order stays total.
    return a < b;
}

}  // namespace file
}  // namespace windows
