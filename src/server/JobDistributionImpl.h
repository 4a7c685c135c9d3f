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

// The registry over the file services, keyed by the lower-cased path.
//
// A classifier is loaded on its first get and stays in memory until it is
// removed or unloaded. Before a load, while available physical memory is
// below twice the file's size, the least recently used entry that nobody
// holds is unloaded, one at a time, until memory suffices or nothing is left
// to unload; then the file is loaded anyway.
//
// create, get, remove, find and removeIfRegistered hold the registry's lock
// for their whole run (get also while a file loads); size and save take only
// the file's named mutex (mutexName), which every file access holds.
class JobDistributionImpl final : public JobDistribution {
public:
    // None of the pointers is owned; all must outlive the registry.
    JobDistributionImpl(ClassifierFactory* classifierFactory, platform::memory::MemoryStatus* memoryStatus,
                        io::filesystem::LoadFile* loadFile, io::filesystem::SaveFile* saveFile,
                        io::filesystem::ExistsFile* existsFile, io::filesystem::SizeFile* sizeFile,
                        io::filesystem::RemoveFile* removeFile, borvane::classifier::CallbackFactory* callbacks);
    // Drops every entry; one that a caller still holds lives on until the
    // caller lets it go.
    ~JobDistributionImpl() override;

    JobDistributionImpl(const JobDistributionImpl&) = delete;
    JobDistributionImpl& operator=(const JobDistributionImpl&) = delete;

    boost::shared_ptr<ThreadSafeClassifier> create(const std::string& path) override;
    boost::shared_ptr<ThreadSafeClassifier> get(const std::string& path) override;
    uint64_t size(const std::string& path) override;
    void save(const std::string& path, const std::vector<char>& data) override;
    void remove(const std::string& path) override;
    boost::shared_ptr<ThreadSafeClassifier> find(const std::string& path) override;
    bool removeIfRegistered(const std::string& path, const ThreadSafeClassifier* expected) override;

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

    // Drops the entry at (if any) and deletes the file of key; the
    // registry's lock is held.
    void removeLocked(const std::string& key, Map::iterator at);

    ClassifierFactory* _classifierFactory;
    platform::memory::MemoryStatus* _memoryStatus;
    io::filesystem::LoadFile* _loadFile;
    io::filesystem::SaveFile* _saveFile;
    io::filesystem::ExistsFile* _existsFile;
    io::filesystem::SizeFile* _sizeFile;
    io::filesystem::RemoveFile* _removeFile;
    borvane::classifier::CallbackFactory* _callbacks;
    Map _classifiers;
    // Guards _classifiers; the holder may take it again. Every lookup takes
    // it, so it is the plain recursive lock: the owner check of MutexImpl
    // costs two system calls per lookup, and AutoLock never needs it.
    platform::mutex::CriticalSection _mutex;
};

}  // namespace quarvel
}  // namespace borvane
