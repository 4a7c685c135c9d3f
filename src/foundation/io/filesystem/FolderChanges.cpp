#include "foundation/io/filesystem/FolderChanges.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "foundation/io/FileDescriptor.h"
#include "foundation/util/Path.h"

namespace io {
namespace filesystem {
namespace {

class SystemFolderChanges final : public FolderChanges {
public:
    int rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) == 0) return 0;
        return errno;
    }

    int remove(const std::string& path) override {
        if (::unlink(path.c_str()) == 0) return 0;
        return errno;
    }

    int syncFolder(const std::string& folder) override {
        FileDescriptor handle(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!handle.valid()) return errno;
        if (::fsync(handle.get()) != 0) {
            const int error = errno;
            if (error != EINVAL) return error;
        }
        return 0;
    }
};

SystemFolderChanges g_system;
std::atomic<FolderChanges*> g_current{&g_system};

}  // namespace

FolderChanges& FolderChanges::system() { return g_system; }

FolderChanges& FolderChanges::current() { return *g_current.load(std::memory_order_acquire); }

FolderChanges* FolderChanges::use(FolderChanges* changes) {
    return g_current.exchange(changes ? changes : &g_system, std::memory_order_acq_rel);
}

std::string folderOf(const std::string& path) {
    const std::size_t separator = path.rfind(util::PATH_SEPARATOR);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

}  // namespace filesystem
}  // namespace io
