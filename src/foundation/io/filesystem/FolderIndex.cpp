#include "foundation/io/filesystem/FolderIndex.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/io/FileDescriptor.h"
#include "foundation/io/OpenFolder.h"
#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/util/StringHelper.h"
#include "foundation/windows/file/FolderListing.h"

namespace io {
namespace filesystem {
namespace {

// The changes of a folder's entries that are reported, and the ends of the
// folder itself.
constexpr uint32_t REPORTED = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                              IN_ONLYDIR;

std::string pathOf(const std::string& folder) { return folder.empty() ? "." : folder; }

// Whether folder (spelled as above) names a folder now; info tells of it.
bool isFolder(const std::string& folder, struct stat& info) {
    return ::stat(pathOf(folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isKept(const char* name) {
    return !(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) &&
           !windows::file::FolderListing::isTemporaryName(name);
}

// The names of one folder.
struct Index {
    uint32_t users = 0;
    // The system's watch, -1 when there is none.
    int watch = -1;
    // Why the last try to watch the folder failed; 0 when it did not.
    int watchError = 0;
    // Whether names holds every name of the folder that device and inode
    // tell.
    bool complete = false;
    // The folder that names, watch, device and inode are of, kept open: it
    // was listed, watched and examined through this descriptor, and reports
    // are checked in it, so they all tell of one folder, whatever its path
    // names meanwhile (a link turned, the folder replaced).
    FileDescriptor folder;
    dev_t device = 0;
    ino_t inode = 0;
    // By the name in lower case: its spellings, in listing order.
    std::unordered_map<std::string, std::vector<std::string>> names;

    void add(const std::string& name) {
        std::vector<std::string>& spellings = names[util::toLower(name)];
        auto at = std::lower_bound(spellings.begin(), spellings.end(), name, windows::file::FolderListing::nameLess);
        if (at == spellings.end() || *at != name) spellings.insert(at, name);
    }

    // The first of name's spellings here.
    FolderIndex::Look firstVariant(const std::string& name, std::string& first) const {
        auto spellings = names.find(util::toLower(name));
        if (spellings == names.end()) return FolderIndex::Look::None;
        first = spellings->second.front();
        return FolderIndex::Look::Found;
    }

    void erase(const std::string& name) {
        auto found = names.find(util::toLower(name));
        if (found == names.end()) return;
        std::vector<std::string>& spellings = found->second;
        spellings.erase(std::remove(spellings.begin(), spellings.end(), name), spellings.end());
        if (spellings.empty()) names.erase(found);
    }
};

// Every index of the process, and the one descriptor through which the
// system reports the changes of their folders.
class Indexes {
public:
    static Indexes& instance() {
        // Never destroyed: file operations of static objects may outlive it.
        static Indexes* indexes = new Indexes;
        return *indexes;
    }

    bool any() const { return _kept.load(std::memory_order_acquire) > 0; }

    void keep(const std::string& folder) {
        std::lock_guard<std::mutex> held(_mutex);
        ownReports();
        Index& index = _indexes[folder];
        if (index.users++ > 0) return;
        _kept.fetch_add(1, std::memory_order_release);
        static_cast<void>(renew(index, resolveLetterCase(pathOf(folder))));
    }

    void release(const std::string& folder) {
        std::lock_guard<std::mutex> held(_mutex);
        ownReports();
        auto found = _indexes.find(folder);
        if (found == _indexes.end() || --found->second.users > 0) return;
        unwatch(found->second);
        _indexes.erase(found);
        _kept.fetch_sub(1, std::memory_order_release);
        changed();
        if (_indexes.empty()) closeReports();
    }

    FolderIndex::Look look(const std::string& folder, const std::string& name, std::string& first,
                           std::string& resolved, uint64_t* seen) {
        std::lock_guard<std::mutex> held(_mutex);
        ownReports();
        auto found = _indexes.find(folder);
        if (found == _indexes.end()) return FolderIndex::Look::NotKept;
        Index& index = found->second;
        takeReports();
        // Examined under the lock, after the reports so far are in: the
        // names answer for the folder that the path names now, or are read
        // anew. A folder spelled in another letter case than the one on disk
        // is looked up in its parent.
        struct stat info;
        resolved = folder;
        if (!isFolder(resolved, info)) {
            resolved = resolveLetterCase(folder);
            if (resolved == folder || !isFolder(resolved, info)) return FolderIndex::Look::NotKept;
        }
        if (!index.complete || index.device != info.st_dev || index.inode != info.st_ino) {
            if (!renew(index, pathOf(resolved))) return FolderIndex::Look::NotKept;
        }
        if (seen) *seen = _taken.load();
        return index.firstVariant(name, first);
    }

    FolderIndex::Look lookIn(const FolderIdentity& folder, const std::string& name, std::string& first,
                             uint64_t* seen) {
        std::lock_guard<std::mutex> held(_mutex);
        ownReports();
        takeReports();
        for (const auto& [spelling, index] : _indexes) {
            if (index.complete && static_cast<uint64_t>(index.device) == folder.device &&
                static_cast<uint64_t>(index.inode) == folder.inode) {
                if (seen) *seen = _taken.load();
                return index.firstVariant(name, first);
            }
        }
        return FolderIndex::Look::NotKept;
    }

    // The reports are read only under the lock, and a change is counted
    // (_taken) before the reader lets go of _draining: so a look that finds
    // no report waiting, nobody reading them, and the count as it was, knows
    // that no index took in a change meanwhile and none is waiting.
    bool quietSince(uint64_t seen) const {
        if (seen == 0 || _taken.load() != seen) return false;
        const int reports = _reportsDescriptor.load();
        if (reports < 0) return false;
        pollfd waiting{reports, POLLIN, 0};
        if (::poll(&waiting, 1, 0) != 0) return false;
        return _draining.load() == 0 && _taken.load() == seen;
    }

    int watchError(const std::string& folder) {
        std::lock_guard<std::mutex> held(_mutex);
        ownReports();
        auto found = _indexes.find(folder);
        return found == _indexes.end() ? 0 : found->second.watchError;
    }

private:
    Indexes() : _buffer(64 * 1024) { pthread_atfork(&Indexes::beforeFork, &Indexes::afterFork, &Indexes::inChild); }

    // A fork while another thread holds the lock would leave the child a
    // lock that nobody gives back.
    static void beforeFork() { instance()._mutex.lock(); }
    static void afterFork() { instance()._mutex.unlock(); }
    static void inChild() {
        instance()._inherited = true;
        // The parent's reports are not this process's to count on.
        instance().changed();
        instance()._mutex.unlock();
    }

    // A process made by fork shares its parent's descriptor: reading it
    // would take the parent's reports, and removing a watch through it would
    // end the parent's. The child lets it go and watches for itself.
    void ownReports() {
        if (!_inherited) return;
        _inherited = false;
        closeReports();
        for (auto& [folder, index] : _indexes) {
            index.watch = -1;
            index.complete = false;
        }
    }

    // Counts a change of what the indexes hold (or may hold).
    void changed() { _taken.fetch_add(1); }

    // Lets the report descriptor go; a look without the lock sees it gone
    // (quietSince) before its number can be another's.
    void closeReports() {
        changed();
        _reportsDescriptor.store(-1);
        static_cast<void>(_reports.close());
    }

    // Opens the folder that path names, watches it and reads its names;
    // false when the system cannot watch or read it (the index then waits
    // for the next look).
    bool renew(Index& index, const std::string& path) {
        index.complete = false;
        FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info;
        if (!opened.valid() || ::fstat(opened.get(), &info) != 0) return false;
        changed();
        if (!_reports.valid()) {
            _reports = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
            if (!_reports.valid()) {
                index.watchError = errno;
                return false;
            }
            _reportsDescriptor.store(_reports.get());
        }
        // Reports of the folder's earlier watch come before it is watched
        // anew.
        takeReports();
        // Watched and listed through the open folder, never through its path
        // again. Watched before it is read, so that no change made while it
        // is read goes unreported.
        char self[48];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", opened.get());
        const int watch = ::inotify_add_watch(_reports.get(), self, REPORTED);
        if (watch < 0) {
            index.watchError = errno;
            return false;
        }
        index.watchError = 0;
        if (index.watch != watch) unwatch(index);
        index.watch = watch;
        index.folder = std::move(opened);
        index.device = info.st_dev;
        index.inode = info.st_ino;
        index.names.clear();
        OpenFolder listing;
        if (listing.open(self) != 0) return false;
        OpenFolder::Entry entry;
        int error;
        while ((error = listing.next(entry)) == 0 && entry.name) {
            if (isKept(entry.name)) index.add(entry.name);
        }
        if (error != 0) return false;
        index.complete = true;
        // What changed while it was read.
        takeReports();
        return index.complete;
    }

    // Ends the watch of index unless another index (another spelling of its
    // folder) shares it.
    void unwatch(Index& index) {
        if (index.watch < 0) return;
        const int watch = index.watch;
        index.watch = -1;
        index.complete = false;
        for (const auto& [folder, other] : _indexes) {
            if (other.watch == watch) return;
        }
        if (_reports.valid()) static_cast<void>(::inotify_rm_watch(_reports.get(), watch));
    }

    // Takes in every change reported so far.
    void takeReports() {
        if (!_reports.valid()) return;
        _draining.fetch_add(1);
        bool took = false;
        for (;;) {
            const ssize_t got = ::read(_reports.get(), _buffer.data(), _buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // Nothing more to read (EAGAIN); any other failure may have
                // lost reports.
                if (got < 0 && errno != EAGAIN) forgetAll();
                break;
            }
            took = true;
            for (ssize_t at = 0; at < got;) {
                const auto* report = reinterpret_cast<const inotify_event*>(_buffer.data() + at);
                apply(*report);
                at += static_cast<ssize_t>(sizeof(inotify_event) + report->len);
            }
        }
        if (took) changed();
        _draining.fetch_sub(1);
    }

    void apply(const inotify_event& report) {
        if (report.mask & IN_Q_OVERFLOW) {
            forgetAll();
            return;
        }
        for (auto& entry : _indexes) {
            Index& index = entry.second;
            if (index.watch != report.wd) continue;
            if (report.mask & IN_IGNORED) {
                index.watch = -1;
                index.complete = false;
            } else if (report.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                index.complete = false;
            } else if (report.len > 0 && isKept(report.name)) {
                // What the folder holds now decides, whatever the order of
                // the reports (a later change is reported again).
                struct stat info;
                if (::fstatat(index.folder.get(), report.name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                    index.add(report.name);
                } else {
                    index.erase(report.name);
                }
            }
        }
    }

    void forgetAll() {
        changed();
        for (auto& [folder, index] : _indexes) index.complete = false;
    }

    std::mutex _mutex;
    FileDescriptor _reports;
    // _reports' number, for the looks made without the lock; -1 when none.
    std::atomic<int> _reportsDescriptor{-1};
    // How many changes the indexes took in (or may have: folders read anew,
    // reports lost); never 0.
    std::atomic<uint64_t> _taken{1};
    // How many threads are reading reports (at most one: under the lock).
    std::atomic<int> _draining{0};
    std::vector<char> _buffer;
    std::map<std::string, Index> _indexes;
    std::atomic<int> _kept{0};
    bool _inherited = false;
};

}  // namespace

FolderIndex::FolderIndex(const std::string& folder) : _folder(folder) { Indexes::instance().keep(_folder); }

FolderIndex::~FolderIndex() { Indexes::instance().release(_folder); }

FolderIndex::Look FolderIndex::firstVariant(const std::string& folder, const std::string& name, std::string& first,
                                            std::string& resolved, uint64_t* seen) {
    if (seen) *seen = 0;
    Indexes& indexes = Indexes::instance();
    if (!indexes.any()) return Look::NotKept;
    return indexes.look(folder, name, first, resolved, seen);
}

FolderIndex::Look FolderIndex::firstVariantIn(const FolderIdentity& folder, const std::string& name,
                                              std::string& first, uint64_t* seen) {
    if (seen) *seen = 0;
    Indexes& indexes = Indexes::instance();
    if (!indexes.any() || !folder.exists) return Look::NotKept;
    return indexes.lookIn(folder, name, first, seen);
}

bool FolderIndex::quietSince(uint64_t seen) { return Indexes::instance().quietSince(seen); }

int FolderIndex::watchError() const { return Indexes::instance().watchError(_folder); }

}  // namespace filesystem
}  // namespace io
