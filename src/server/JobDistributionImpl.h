#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform/mutex/CriticalSection.h"
#include "server/JobDistribution.h"

namespace io {
namespace filesystem {
class ExistsFile;
class IdentifyFile;
class LoadFile;
class RemoveFile;
class SaveFile;
class SizeFile;
}  // namespace filesystem
}  // namespace io

namespace platform {
namespace memory {
class MemoryStatus;
}
}  // namespace platform

namespace borvane {
namespace classifier {
class CallbackFactory;
}
}  // namespace borvane

namespace borvane {
namespace quarvel {

class ClassifierFactory;
class Log;

// The registry over the file services, keyed by the lower-cased path.
//
// A classifier is loaded on its first get and stays in memory until it is
// removed or unloaded. Before a load, while available physical memory is
// below twice the file's size, the least recently used entry that nobody
// holds is unloaded, one at a time, until memory suffices or nothing is left
// to unload; then the file is loaded anyway.
//
// Every operation that touches a file takes the file's named mutex
// (mutexName) first: create, remove, removeIfRegistered and dropCreated, then
// the registry's lock for the rest of their run; size and save no more. A get
// looks for a hit under the registry's lock alone and at the entry's file
// after letting it go; when there is none, or the file changed, it takes the
// file's mutex, then the registry's lock again, and loads the file under
// both.
class JobDistributionImpl final : public JobDistribution {
public:
    // None of the pointers is owned; all must outlive the registry. The file
    // services must take paths by the same rules (identifyFile tells which
    // file the others read and write); log takes the failures that no caller
    // can be told of (a rollback's deletion).
    JobDistributionImpl(ClassifierFactory* classifierFactory, platform::memory::MemoryStatus* memoryStatus,
                        io::filesystem::LoadFile* loadFile, io::filesystem::SaveFile* saveFile,
                        io::filesystem::ExistsFile* existsFile, io::filesystem::SizeFile* sizeFile,
                        io::filesystem::RemoveFile* removeFile, io::filesystem::IdentifyFile* identifyFile,
                        borvane::classifier::CallbackFactory* callbacks, Log* log);
    // Drops every entry; one that a caller still holds lives on until the
    // caller lets it go.
    ~JobDistributionImpl() override;

    JobDistributionImpl(const JobDistributionImpl&) = delete;
    JobDistributionImpl& operator=(const JobDistributionImpl&) = delete;

    std::unique_ptr<FileLock> lockFile(const std::string& path) override;
    boost::shared_ptr<ThreadSafeClassifier> create(const std::string& path) override;
    boost::shared_ptr<ThreadSafeClassifier> get(const std::string& path) override;
    uint64_t size(const std::string& path) override;
    void save(const std::string& path, const std::vector<char>& data) override;
    void remove(const std::string& path) override;
    boost::shared_ptr<ThreadSafeClassifier> find(const std::string& path) override;
    bool removeIfRegistered(const std::string& path, const ThreadSafeClassifier* expected) override;
    void dropCreated(const std::string& path, bool written) override;

    // Unloads the entry with the smallest lastUse (the first in key order
    // among equals) that nobody holds, and hands the freed memory back to the
    // system. Returns how many entries are left that it could unload next
    // (0 when nothing was unloaded).
    uint64_t unloadLeastRecentlyUsed();

    // The name of a classifier file's system-wide mutex: the lower-cased
    // path with every separator replaced by ':' ("./classifiers/Spam.dat"
    // gives ".:classifiers:spam.dat"). Every process agrees on it.
    static std::string mutexName(const std::string& path);

private:
    using Map = std::map<std::string, boost::shared_ptr<ThreadSafeClassifier>>;

    // Drops the entry at (if any) and deletes the file of key; the file's
    // mutex and the registry's lock are held.
    void removeLocked(const std::string& key, Map::iterator at);
    // Drops the entry at from the map for good; the registry's lock is held.
    void drop(Map::iterator at);
    // Whether entry was loaded or saved and its file is no longer the one
    // it remembers (changed or removed by another process); one look at the
    // file. The registry's lock is held.
    bool changedOnDisk(const ThreadSafeClassifier& entry);
    // The entry of key when it is registered and its file is unchanged, with
    // its lastUse refreshed; else null. Takes the registry's lock to find the
    // entry and looks at the file after letting it go.
    boost::shared_ptr<ThreadSafeClassifier> hit(const std::string& key);
    // entry, with its lastUse refreshed.
    static const boost::shared_ptr<ThreadSafeClassifier>& used(const boost::shared_ptr<ThreadSafeClassifier>& entry);
    // Logs that rolling back the creation of path failed for reason; never
    // throws.
    void logRollbackFailure(const std::string& path, const char* reason) noexcept;

    ClassifierFactory* _classifierFactory;
    platform::memory::MemoryStatus* _memoryStatus;
    io::filesystem::LoadFile* _loadFile;
    io::filesystem::SaveFile* _saveFile;
    io::filesystem::ExistsFile* _existsFile;
    io::filesystem::SizeFile* _sizeFile;
    io::filesystem::RemoveFile* _removeFile;
    io::filesystem::IdentifyFile* _identifyFile;
    borvane::classifier::CallbackFactory* _callbacks;
    Log* _log;
    Map _classifiers;
    // Guards _classifiers; the holder may take it again. Every lookup takes
    // it, so it is the plain recursive lock: the owner check of MutexImpl
    // costs two system calls per lookup, and AutoLock never needs it.
    platform::mutex::CriticalSection _mutex;
};

}  // namespace quarvel
}  // namespace borvane
