#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace io {
class OpenFolder;
}

namespace windows {
namespace file {

// The attribute bits that folder searches filter on.
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

struct FolderEntry {
    std::string name;
    uint32_t attributes;

    bool isFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// The one way this system reads a folder. Listings are sorted by name (ASCII
// letter case ignored, then byte-wise), so the order of classes and folds is
// the same on every machine; "." and ".." are listed like other folders; the
// temporary files of unfinished saves are never listed. Stateless.
class FolderListing final {
public:
    // Opens the listing of folder into listing, its letter case resolved as
    // for every file operation (io::filesystem::resolveLetterCase). Returns
    // 0, or the errno of the failure (nothing is held then).
    static int open(const std::string& folder, io::OpenFolder& listing);
    // Fills entries with the folder's entries (the folder opened as by
    // open). Returns 0, or the errno of the failure (entries is then empty).
    static int list(const std::string& folder, std::vector<FolderEntry>& entries);
    // The same for the rest of a listing the caller opened (and keeps).
    static int read(io::OpenFolder& folder, std::vector<FolderEntry>& entries);

    // Wildcard match of one name: '*' stands for any run of characters, '?'
    // for one character, ASCII letter case is ignored, and "*.*" is "*".
    static bool matches(const std::string& name, const std::string& mask);

    // Saves write into a temporary file named with this prefix beside the
    // target before renaming it; such names are hidden from listings.
    static const char* temporaryPrefix();
    static bool isTemporaryName(std::string_view name);

    // Sort order of listings: ASCII letter case ignored, then byte-wise.
    static bool nameLess(const std::string& a, const std::string& b);
};

}  // namespace file
}  // namespace windows
