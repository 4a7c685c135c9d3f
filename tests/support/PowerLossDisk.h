#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/io/filesystem/FolderChanges.h"

namespace testsupport {

// A disk that keeps a folder's changes only once the folder is flushed, in
// place of the system's folder changes while it lives: a rename or removal
// is held back until a flush of its folder makes it (and those before it)
// real; a power loss forgets the ones held back. A flush that fails (while
// flushFails is set) still makes the changes real, as the system has made
// them whatever its flush reports, and then reports EIO. Any thread.
class PowerLossDisk final : public io::filesystem::FolderChanges {
public:
    PowerLossDisk() : _previous(FolderChanges::use(this)) {}
    ~PowerLossDisk() override { FolderChanges::use(_previous); }
    PowerLossDisk(const PowerLossDisk&) = delete;
    PowerLossDisk& operator=(const PowerLossDisk&) = delete;

    int rename(const std::string& from, const std::string& to) override {
        std::lock_guard<std::mutex> held(_mutex);
        _held.push_back(Change{from, to});
        return 0;
    }
    int remove(const std::string& path) override {
        // A file that is not there fails at once, as the system's removal does.
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) return errno;
        std::lock_guard<std::mutex> held(_mutex);
        _held.push_back(Change{path, ""});
        return 0;
    }
    int syncFolder(const std::string& folder) override {
        std::lock_guard<std::mutex> held(_mutex);
        std::vector<Change> others;
        for (const Change& change : _held) {
            if (io::filesystem::folderOf(change.from) != folder) {
                others.push_back(change);
            } else if (int error = change.to.empty() ? system().remove(change.from)
                                                     : system().rename(change.from, change.to)) {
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
    struct Change {
        std::string from;
        std::string to;  // empty for a removal
    };
    FolderChanges* _previous;
    std::mutex _mutex;
    std::vector<Change> _held;
};

}  // namespace testsupport
