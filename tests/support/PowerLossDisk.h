#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/io/FileDescriptor.h"
#include "foundation/io/filesystem/FolderChanges.h"

namespace testsupport {

// A disk that keeps a folder's changes only once the folder is flushed, in
// place of the system's folder changes while it lives: a rename or removal
// is held back until a flush of its folder makes it (and those before it)
// real; a power loss forgets the ones held back. A change that the system
// would refuse at once (its file is not there, or a rename that replaces
// nothing finds its new name taken), counting the changes held back, is
// refused at once. A flush that fails (while flushFails is set) still makes
// the changes real, as the system has made them whatever its flush
// reports, and then reports EIO. Any thread.
class PowerLossDisk final : public io::filesystem::FolderChanges {
public:
    PowerLossDisk() : _previous(FolderChanges::use(this)) {}
    ~PowerLossDisk() override { FolderChanges::use(_previous); }
    PowerLossDisk(const PowerLossDisk&) = delete;
    PowerLossDisk& operator=(const PowerLossDisk&) = delete;

    int rename(int folder, const std::string& from, const std::string& to, Rename how) override {
        std::lock_guard<std::mutex> held(_mutex);
        if (!wouldExist(folder, from)) return ENOENT;
        if (how == Rename::Exchanging && !wouldExist(folder, to)) return ENOENT;
        if (how == Rename::NotReplacing && wouldExist(folder, to)) return EEXIST;
        return hold(folder, from, to, how, false);
    }
    int remove(int folder, const std::string& name) override {
        std::lock_guard<std::mutex> held(_mutex);
        if (!wouldExist(folder, name)) return ENOENT;
        return hold(folder, name, "", Rename::Replacing, true);
    }
    int syncFolder(int folder) override {
        std::lock_guard<std::mutex> held(_mutex);
        const Identity flushed = identityOf(folder);
        std::vector<Change> others;
        for (Change& change : _held) {
            if (change.folder != flushed) {
                others.push_back(std::move(change));
            } else if (int error = change.removal
                                       ? system().remove(change.descriptor.get(), change.from)
                                       : system().rename(change.descriptor.get(), change.from, change.to, change.how)) {
                return error;
            }
        }
        _held.swap(others);
        if (flushFails) return EIO;
        return system().syncFolder(folder);
    }

    // The changes not flushed are lost.
    void powerLoss() {
        std::lock_guard<std::mutex> held(_mutex);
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
    };

    static Identity identityOf(int folder) {
        struct stat info {};
        if (::fstat(folder, &info) != 0) return Identity();
        return Identity(info.st_dev, info.st_ino);
    }

    int hold(int folder, const std::string& from, const std::string& to, Rename how, bool removal) {
        io::FileDescriptor own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        if (!own.valid()) return errno;
        _held.push_back(Change{identityOf(folder), std::move(own), from, to, how, removal});
        return 0;
    }

    // Whether name would be in folder once the changes held back were made.
    bool wouldExist(int folder, const std::string& name) const {
        struct stat info;
        bool exists = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        const Identity in = identityOf(folder);
        for (const Change& change : _held) {
            if (change.folder != in) continue;
            if (change.removal) {
                if (change.from == name) exists = false;
            } else if (change.how != Rename::Exchanging) {
                if (change.from == name) exists = false;
                if (change.to == name) exists = true;
            }
        }
        return exists;
    }

    FolderChanges* _previous;
    std::mutex _mutex;
    std::vector<Change> _held;
};

}  // namespace testsupport
