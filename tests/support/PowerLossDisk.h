#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/io/FileDescriptor.h"
#include "foundation/io/filesystem/FolderChanges.h"

namespace testsupport {

// A disk that keeps a folder's changes only once the folder is flushed, in
// place of the system's folder changes while it lives: a rename or removal
// is made at once, as the system makes it (the process sees it at once, as
// on a real disk), and a power loss undoes those that no flush of their
// folder followed, the latest first; until then, a file that one of them
// replaced or removed is kept under a name of the disk's own
// (".powerloss-..."). A flush that fails (while flushFails is set) still
// makes the changes real, as the system has made them whatever its flush
// reports, and then reports EIO. Any thread.
class PowerLossDisk final : public io::filesystem::FolderChanges {
public:
    PowerLossDisk() : _previous(FolderChanges::use(this)) {}
    ~PowerLossDisk() override { FolderChanges::use(_previous); }
    PowerLossDisk(const PowerLossDisk&) = delete;
    PowerLossDisk& operator=(const PowerLossDisk&) = delete;

    int rename(int folder, const std::string& from, const std::string& to, Rename how) override {
        std::lock_guard<std::mutex> held(_mutex);
        struct stat info;
        std::string kept;
        if (how == Rename::Replacing && ::fstatat(folder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            kept = keep(folder, to);
            if (kept.empty()) return errno;
        }
        if (int error = system().rename(folder, from, to, how)) {
            if (!kept.empty()) ::unlinkat(folder, kept.c_str(), 0);
            return error;
        }
        return hold(folder, Change{{}, {}, from, to, how, false, kept});
    }
    int remove(int folder, const std::string& name) override {
        std::lock_guard<std::mutex> held(_mutex);
        const std::string kept = keep(folder, name);
        if (kept.empty()) return errno;
        if (int error = system().remove(folder, name)) {
            ::unlinkat(folder, kept.c_str(), 0);
            return error;
        }
        return hold(folder, Change{{}, {}, name, "", Rename::Replacing, true, kept});
    }
    int syncFolder(int folder) override {
        std::lock_guard<std::mutex> held(_mutex);
        const Identity flushed = identityOf(folder);
        std::vector<Change> others;
        for (Change& change : _held) {
            if (change.folder != flushed) {
                others.push_back(std::move(change));
            } else if (!change.kept.empty()) {
                ::unlinkat(change.descriptor.get(), change.kept.c_str(), 0);
            }
        }
        _held.swap(others);
        if (flushFails) return EIO;
        return system().syncFolder(folder);
    }

    // The changes not flushed are undone, the latest first.
    void powerLoss() {
        std::lock_guard<std::mutex> held(_mutex);
        for (auto change = _held.rbegin(); change != _held.rend(); ++change) {
            const int at = change->descriptor.get();
            if (change->removal) {
                system().rename(at, change->kept, change->from, Rename::NotReplacing);
            } else if (change->how == Rename::Exchanging) {
                system().rename(at, change->from, change->to, Rename::Exchanging);
            } else {
                system().rename(at, change->to, change->from, Rename::NotReplacing);
                if (!change->kept.empty()) system().rename(at, change->kept, change->to, Rename::NotReplacing);
            }
        }
        _held.clear();
    }

    std::atomic<bool> flushFails{false};

private:
    using Identity = std::pair<dev_t, ino_t>;

    struct Change {
        Identity folder;
        // The folder, open for as long as the change is held.
        io::FileDescriptor descriptor;
        std::string from;
        std::string to;
        Rename how;
        bool removal;
        // The name under which the file replaced or removed is kept until
        // the change is flushed; empty when there is none.
        std::string kept;
    };

    static Identity identityOf(int folder) {
        struct stat info {};
        if (::fstat(folder, &info) != 0) return Identity();
        return Identity(info.st_dev, info.st_ino);
    }

    // A name of the disk's own for the file at name in folder, linked to it;
    // empty (errno set) when it cannot be linked.
    static std::string keep(int folder, const std::string& name) {
        static std::atomic<uint64_t> counter{0};
        const std::string kept = ".powerloss-" + std::to_string(counter.fetch_add(1));
        if (::linkat(folder, name.c_str(), folder, kept.c_str(), 0) != 0) return std::string();
        return kept;
    }

    int hold(int folder, Change change) {
        io::FileDescriptor own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        if (!own.valid()) return errno;
        change.folder = identityOf(folder);
        change.descriptor = std::move(own);
        _held.push_back(std::move(change));
        return 0;
    }

    FolderChanges* _previous;
    std::mutex _mutex;
    std::vector<Change> _held;
};

}  // namespace testsupport
