#include "foundation/windows/file/FindFilesImpl.h"

#include <algorithm>

#include "foundation/debug/assertion.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/Path.h"
#include "foundation/util/parser/StringTokenizerImpl.h"
#include "foundation/windows/file/FolderListing.h"

namespace windows {
namespace file {
namespace {

// The longest search pattern (folder and mask) this platform's paths allow.
constexpr std::size_t MAX_PATH = 4096;

void searchMask(const std::string& initialDirectory, const std::string& mask, uint32_t attributeMask,
                const std::vector<std::string>& excludedNames, bool skipDirectories,
                std::vector<std::string>& result) {
    ASSERT(initialDirectory != "");
    if (initialDirectory.empty()) return;
    std::string folder = initialDirectory;
    if (folder.back() != util::PATH_SEPARATOR) folder += util::PATH_SEPARATOR;
    const std::string pattern = folder + mask;
    ASSERT_AS(pattern.size() <= MAX_PATH, "mask.size() <= MAX_PATH", nullptr);

    // Wildcards apply to the last element of the pattern only; what stands
    // before it is the folder that is read.
    const std::size_t separator = pattern.rfind(util::PATH_SEPARATOR);
    const std::string searched = pattern.substr(0, separator + 1);
    const std::string wildcard = pattern.substr(separator + 1);

    std::vector<FolderEntry> entries;
    if (int error = FolderListing::list(searched, entries)) {
        platform::errorresources::throwSystemError<FindFilesException>(
            "Error when trying to get first level directories. \nThe error occured when opening a find file handle. "
            "Initial directory: " +
                initialDirectory + "\n\n",
            error);
    }
    for (const FolderEntry& entry : entries) {
        if (!FolderListing::matches(entry.name, wildcard)) continue;
        if ((entry.attributes & attributeMask) == 0) continue;
        if (skipDirectories && entry.isFolder()) continue;
        if (std::find(excludedNames.begin(), excludedNames.end(), entry.name) != excludedNames.end()) continue;
        result.push_back(folder + entry.name);
    }
}

}  // namespace

std::vector<std::string> FindFilesImpl::find(const std::string& initialDirectory, const std::string& masks,
                                             uint32_t attributeMask, std::vector<std::string> excludedNames,
                                             bool skipDirectories) {
    std::vector<std::string> result;
    util::parser::StringTokenizerImpl tokens(masks, ";");
    std::string mask;
    while (tokens.hasMoreTokens()) {
        tokens.nextToken(mask);
        searchMask(initialDirectory, mask, attributeMask, excludedNames, skipDirectories, result);
    }
    return result;
}

}  // namespace file
}  // namespace windows
