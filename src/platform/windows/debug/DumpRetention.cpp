/*
 * Lists the folder, keeps regular files whose names match the mask, sorts them oldest first and
 * unlinks from the front until keep remain, passing over the newest dump.
 */
#include "platform/windows/debug/DumpRetention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "foundation/io/OpenFolder.h"
#include "foundation/windows/file/FolderListing.h"

namespace windows {
namespace debug {
namespace {

struct Dump {
    struct timespec modified;
    std::string name;
};

// A strict total order (seconds, then nanoseconds, then name), so two dumps stamped in the same
// instant still sort the same way each time.
bool older(const Dump& a, const Dump& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
    return a.name < b.name;
}

}  // namespace

uint32_t removeOldestDumps(const std::string& folder, const std::string& mask, uint32_t keep,
                           const std::string& newest) {
    io::OpenFolder listing;
    if (listing.open(folder.empty() ? "." : folder) != 0) return 0;
    std::vector<Dump> dumps;
    io::OpenFolder::Entry entry;
    while (listing.next(entry) == 0 && entry.name) {
        if (entry.isFolder || !windows::file::FolderListing::matches(entry.name, mask)) continue;
        struct stat info;
        // lstat skips symbolic links. The name is appended to folder with no separator, so folder
        // must already end in one.
        if (::lstat((folder + entry.name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        dumps.push_back(Dump{info.st_mtim, entry.name});
    }
    if (dumps.size() <= keep) return 0;
    std::sort(dumps.begin(), dumps.end(), older);
    uint32_t removed = 0;
    std::size_t left = dumps.size();
    for (const Dump& dump : dumps) {
        if (left <= keep) break;
        // The newest file stays but still counts. With five files, keep 3 and newest the oldest,
        // the second and third oldest go.
        if (folder + dump.name == newest) continue;
        if (::unlink((folder + dump.name).c_str()) == 0) {
            ++removed;
            --left;
        } else if (errno == ENOENT) {
            --left;
        }
        // Otherwise the file stays and a newer one goes in its place: the
        // bound is on what is there.
    }
    return removed;
}

}  // namespace debug
}  // namespace windows
