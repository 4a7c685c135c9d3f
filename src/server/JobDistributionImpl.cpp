#include "server/JobDistributionImpl.h"

#include <ctime>
#include <exception>
#include <memory>
#include <new>

#include <boost/make_shared.hpp>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/filesystem/ExistsFile.h"
#include "foundation/io/filesystem/IdentifyFile.h"
#include "foundation/io/filesystem/RemoveFile.h"
#include "foundation/io/filesystem/SaveFile.h"
#include "foundation/io/filesystem/SizeFile.h"
#include "foundation/platform/memory/FreedMemory.h"
#include "foundation/util/Path.h"
#include "foundation/util/StringHelper.h"
#include "platform/platform/memory/MemoryStatus.h"
#include "platform/platform/mutex/AutoLock.h"
#include "platform/platform/mutex/MutexImpl.h"
#include "server/ClassifierExistsException.h"
#include "server/ClassifierNotFoundException.h"
#include "server/Log.h"

namespace borvane {
namespace quarvel {
namespace {

using platform::mutex::AutoLock;
using platform::mutex::Mutex;

// The name of a lower-cased path's named mutex.
std::string mutexNameOfKey(const std::string& key) {
    std::string name(key);
    for (char& c : name) {
        if (c == util::PATH_SEPARATOR) c = ':';
    }
    return name;
}

// Holds the named mutex of one classifier file for a scope; made, locked,
// unlocked and closed for each file access or transaction. The mutex is the
// holder's own again, so an operation inside a transaction that holds it
// takes it at once.
class FileLockImpl final : public JobDistribution::FileLock {
public:
    explicit FileLockImpl(const std::string& key) : _name(mutexNameOfKey(key)), _mutex(_name.c_str()), _held(&_mutex) {}

    FileLockImpl(const FileLockImpl&) = delete;
    FileLockImpl& operator=(const FileLockImpl&) = delete;

private:
    std::string _name;
    platform::mutex::MutexImpl _mutex;
    AutoLock<Mutex> _held;
};

}  // namespace

JobDistributionImpl::JobDistributionImpl(ClassifierFactory* classifierFactory,
                                         platform::memory::MemoryStatus* memoryStatus,
                                         io::filesystem::LoadFile* loadFile, io::filesystem::SaveFile* saveFile,
                                         io::filesystem::ExistsFile* existsFile, io::filesystem::SizeFile* sizeFile,
                                         io::filesystem::RemoveFile* removeFile,
                                         io::filesystem::IdentifyFile* identifyFile,
                                         borvane::classifier::CallbackFactory* callbacks, Log* log)
    : _classifierFactory(classifierFactory),
      _memoryStatus(memoryStatus),
      _loadFile(loadFile),
      _saveFile(saveFile),
      _existsFile(existsFile),
      _sizeFile(sizeFile),
      _removeFile(removeFile),
      _identifyFile(identifyFile),
      _callbacks(callbacks),
      _log(log) {}

JobDistributionImpl::~JobDistributionImpl() = default;

std::unique_ptr<JobDistribution::FileLock> JobDistributionImpl::lockFile(const std::string& path) {
    return std::make_unique<FileLockImpl>(util::toLower(path));
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::create(const std::string& path) {
    const std::string key = util::toLower(path);
    FileLockImpl file(key);
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.lower_bound(key);
    if (at != _classifiers.end() && at->first == key) {
        // What another process removed or replaced is no longer in memory
        // here; the file, if any, decides.
        if (!changedOnDisk(*at->second)) {
            throw ClassifierExistsException("Trying to create a classifier that already exists (in memory) '" +
                                            path + "'.");
        }
        drop(at++);
    }
    if (_existsFile->exists(path)) {
        throw ClassifierExistsException("Trying to create a classifier that already exists (on disk) '" + path +
                                        "'.");
    }
    boost::shared_ptr<ThreadSafeClassifier> entry = boost::make_shared<ThreadSafeClassifier>(*_classifierFactory,
                                                                                              _callbacks);
    // Taken before anyone can see the entry, so this never waits, and no
    // other request reaches the new classifier before its creator ends.
    entry->writeLock();
    _classifiers.emplace_hint(at, key, entry);
    entry->registered.store(true, std::memory_order_release);
    return entry;
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::get(const std::string& path) {
    const std::string key = util::toLower(path);
    if (boost::shared_ptr<ThreadSafeClassifier> found = hit(key)) return found;
    // A load, or a file that another process changed: under the file's
    // mutex, which no thread may wait for while it holds the registry's lock.
    FileLockImpl file(key);
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.find(key);
    if (at != _classifiers.end()) {
        if (!changedOnDisk(*at->second)) return used(at->second);
        drop(at);
    }

    const uint64_t limit = 2 * _sizeFile->size(key, false);
    while (_memoryStatus->availablePhysical() < limit) {
        if (unloadLeastRecentlyUsed() == 0) break;
    }

    if (!_existsFile->exists(path)) {
        throw ClassifierNotFoundException("The requested classifier could not be found. '" + path + "'.");
    }
    // Taken before the load: a change that a writer outside the file's mutex
    // makes meanwhile then shows at the next look.
    io::filesystem::FileIdentity loadedFrom = _identifyFile->identify(path);
    boost::shared_ptr<ThreadSafeClassifier> entry =
        boost::make_shared<ThreadSafeClassifier>(*_classifierFactory, *_loadFile, path, _callbacks);
    entry->file = std::move(loadedFrom);
    _classifiers.emplace(key, entry);
    entry->registered.store(true, std::memory_order_release);
    return entry;
}

uint64_t JobDistributionImpl::unloadLeastRecentlyUsed() {
    AutoLock<Mutex> held(&_mutex);
    Map::iterator oldest = _classifiers.end();
    uint64_t unloadable = 0;
    for (Map::iterator it = _classifiers.begin(); it != _classifiers.end(); ++it) {
        // A request that holds the entry may still commit into it; a second
        // instance loaded meanwhile would lose that commit. No new holder can
        // appear while the registry's lock is held.
        if (it->second.use_count() > 1) continue;
        ++unloadable;
        if (oldest == _classifiers.end() ||
            it->second->lastUse.load(std::memory_order_relaxed) <
                oldest->second->lastUse.load(std::memory_order_relaxed)) {
            oldest = it;
        }
    }
    if (oldest == _classifiers.end()) return 0;
    drop(oldest);
    // The classifier is gone; let the memory figure show it before the next
    // test.
    platform::memory::returnFreedMemory();
    return unloadable - 1;
}

uint64_t JobDistributionImpl::size(const std::string& path) {
    FileLockImpl file(util::toLower(path));
    return _sizeFile->size(path, false);
}

void JobDistributionImpl::save(const std::string& path, const std::vector<char>& data) {
    const std::string key = util::toLower(path);
    FileLockImpl file(key);
    _saveFile->save(path, data, 0);
    // Still under the file's mutex: nobody else has written the file since.
    io::filesystem::FileIdentity savedTo = _identifyFile->identify(path);
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.find(key);
    if (at != _classifiers.end()) at->second->file = std::move(savedTo);
}

void JobDistributionImpl::remove(const std::string& path) {
    const std::string key = util::toLower(path);
    FileLockImpl file(key);
    AutoLock<Mutex> held(&_mutex);
    removeLocked(key, _classifiers.find(key));
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::find(const std::string& path) {
    const std::string key = util::toLower(path);
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.find(key);
    return at == _classifiers.end() ? boost::shared_ptr<ThreadSafeClassifier>() : at->second;
}

bool JobDistributionImpl::removeIfRegistered(const std::string& path, const ThreadSafeClassifier* expected) {
    const std::string key = util::toLower(path);
    FileLockImpl file(key);
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.find(key);
    if ((at == _classifiers.end() ? nullptr : at->second.get()) != expected) return false;
    removeLocked(key, at);
    return true;
}

void JobDistributionImpl::dropCreated(const std::string& path, bool written) {
    try {
        const std::string key = util::toLower(path);
        FileLockImpl file(key);
        AutoLock<Mutex> held(&_mutex);
        Map::iterator at = _classifiers.find(key);
        if (at != _classifiers.end()) drop(at);
        // Nothing stood at the path when the classifier was created, and
        // nobody else could write there since: a file there now is the
        // commit's. Whatever else is there (a folder) was there before.
        if (written && _existsFile->exists(path)) _removeFile->remove(key);
    } catch (const exceptions::Exception& e) {
        logRollbackFailure(path, e.what());
    } catch (const std::exception& e) {
        logRollbackFailure(path, e.what());
    }
}

void JobDistributionImpl::logRollbackFailure(const std::string& path, const char* reason) noexcept {
    try {
        _log->error("Rolling back the creation of the classifier '" + path + "' failed. " + reason);
    } catch (const std::bad_alloc&) {
        // Not even the line could be made; the rollback goes on all the same.
    }
}

void JobDistributionImpl::removeLocked(const std::string& key, Map::iterator at) {
    // The entry goes even when the file cannot be deleted: nobody sees the
    // two steps apart, and a later get loads what the file still holds, which
    // is what the entry held. A rolled-back creation never stays behind.
    if (at != _classifiers.end()) drop(at);
    _removeFile->remove(key);
}

void JobDistributionImpl::drop(Map::iterator at) {
    at->second->registered.store(false, std::memory_order_release);
    _classifiers.erase(at);
}

bool JobDistributionImpl::changedOnDisk(const ThreadSafeClassifier& entry) {
    return !entry.file.path.empty() && !_identifyFile->stamp(entry.file.path).matches(entry.file.stamp);
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::hit(const std::string& key) {
    boost::shared_ptr<ThreadSafeClassifier> entry;
    io::filesystem::FileIdentity file;
    {
        AutoLock<Mutex> held(&_mutex);
        Map::iterator at = _classifiers.find(key);
        if (at == _classifiers.end()) return entry;
        entry = at->second;
        file = entry->file;
    }
    // The look at the file waits for the file system, so nobody waits for it
    // under the registry's lock. An entry dropped meanwhile is found out by
    // the caller (lockRegistered), a save meanwhile makes this a miss.
    if (!file.path.empty() && !_identifyFile->stamp(file.path).matches(file.stamp)) {
        return boost::shared_ptr<ThreadSafeClassifier>();
    }
    return used(entry);
}

const boost::shared_ptr<ThreadSafeClassifier>& JobDistributionImpl::used(
    const boost::shared_ptr<ThreadSafeClassifier>& entry) {
    entry->lastUse.store(std::time(nullptr), std::memory_order_relaxed);
    return entry;
}

std::string JobDistributionImpl::mutexName(const std::string& path) { return mutexNameOfKey(util::toLower(path)); }

}  // namespace quarvel
}  // namespace borvane
