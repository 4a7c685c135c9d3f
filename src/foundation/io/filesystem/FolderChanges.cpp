/*
 * The system's FolderChanges works on entry names relative to a folder descriptor and returns 0 or
 * the call's errno. A process-wide atomic pointer selects the instance in use, which tests can
 * swap.
 */
#include "foundation/io/filesystem/FolderChanges.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "foundation/util/Path.h"

namespace io {
namespace filesystem {
namespace {

class SystemFolderChanges final : public FolderChanges {
public:
    int rename(int folder, const std::string& from, const std::string& to, Rename how) override {
        unsigned int flags = 0;
        // Replacing leaves flags at 0 and takes plain renameat; the other two modes need renameat2
        // with their flag.
        if (how == Rename::NotReplacing) flags = RENAME_NOREPLACE;
        if (how == Rename::Exchanging) flags = RENAME_EXCHANGE;
        const int done = flags == 0 ? ::renameat(folder, from.c_str(), folder, to.c_str())
                                    : ::renameat2(folder, from.c_str(), folder, to.c_str(), flags);
        if (done == 0) return 0;
        return errno;
    }

    int remove(int folder, const std::string& name) override {
        if (::unlinkat(folder, name.c_str(), 0) == 0) return 0;
        return errno;
    }

    int syncFolder(int folder) override {
        if (::fsync(folder) != 0) {
            const int error = errno;
            // EINVAL means the file system keeps nothing to flush for a folder, so it counts as
            // flushed.
            if (error != EINVAL) return error;
        }
        return 0;
    }
};

SystemFolderChanges g_system;
// Starts at the system's instance, so current() never dereferences null.
std::atomic<FolderChanges*> g_current{&g_system};

}  // namespace

FolderChanges& FolderChanges::system() { return g_system; }

FolderChanges& FolderChanges::current() { return *g_current.load(std::memory_order_acquire); }

FolderChanges* FolderChanges::use(FolderChanges* changes) {
    // A null argument restores the system's instance.
    return g_current.exchange(changes ? changes : &g_system, std::memory_order_acq_rel);
}

std::string folderOf(const std::string& path) {
    const std::size_t separator = path.rfind(util::PATH_SEPARATOR);
    // Example: "a/b/c.txt" gives "a/b/"; "c.txt" gives "".
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

}  // namespace filesystem
}  // namespace io
