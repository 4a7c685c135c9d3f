#include "server/JobDistributionImpl.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/filesystem/ExistsFile.h"
#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/io/filesystem/FolderChanges.h"
#include "foundation/io/filesystem/IdentifyFile.h"
#include "foundation/io/filesystem/LoadFile.h"
#include "foundation/io/filesystem/RemoveFile.h"
#include "foundation/io/filesystem/SaveFile.h"
#include "foundation/io/filesystem/SizeFile.h"
#include "foundation/platform/memory/FreedMemory.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/Path.h"
#include "foundation/util/StringHelper.h"
#include "platform/platform/memory/MemoryStatus.h"
#include "platform/platform/mutex/AutoLock.h"
#include "platform/platform/mutex/MutexImpl.h"
#include "server/ClassifierExistsException.h"
#include "server/ClassifierFolderChangedException.h"
#include "server/ClassifierNotFoundException.h"
#include "server/Log.h"

namespace borvane {
namespace quarvel {
namespace {

using platform::mutex::AutoLock;
using platform::mutex::Mutex;

using io::filesystem::FolderIdentity;

// How many times a get takes a file's mutex when the folder it locked keeps
// leaving the path before the load (replaced over and over within one load).
constexpr int LOAD_ATTEMPTS = 8;

// What follows the path in the error entry of a change whose folder could
// not be flushed.
const char* const NOT_FLUSHED =
    "' was changed, but flushing its folder to disk failed: a power loss may undo the change. ";

}  // namespace

// Holds the named mutex of one classifier file for a scope: one file access,
// or a whole write transaction (lockFile). The file's folder is opened first
// (io::filesystem::HeldFolder) and the mutex named from that folder's
// identity; once the mutex is held, the folder at the path is compared with
// the one opened (when it changed meanwhile, the folder there now is opened
// and its mutex taken instead). Every change of the file under the mutex is
// made in that opened folder, so none can land in a folder whose mutex this
// is not. A thread that holds the mutex of the file already holds it once
// more, with the folder opened then, whatever became of the folder since:
// so every access of a transaction runs under the mutex it took first, and
// none of them waits for a mutex.
class JobDistributionImpl::HeldFile final : public JobDistribution::FileLock {
public:
    HeldFile(JobDistributionImpl& registry, const std::string& path)
        : _registry(&registry), _key(util::toLower(path)) {
        if (const HeldFile* held = heldBy(registry, _key)) {
            _folder = held->_folder;
            return;
        }
        for (;;) {
            _opened = io::filesystem::HeldFolder(path);
            _name = registry.nameOf(path, _opened.identity());
            _mutex.emplace(_name.c_str());
            _locked.emplace(&*_mutex);
            if (registry._identifyFile->folder(path) == _opened.identity()) break;
            _locked.reset();
            _mutex.reset();
        }
        _folder = &_opened;
        heldByThisThread().push_back(this);
    }

    ~HeldFile() override {
        if (!_mutex) return;
        std::vector<const HeldFile*>& held = heldByThisThread();
        const auto at = std::find(held.begin(), held.end(), this);
        if (at != held.end()) held.erase(at);
    }

    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // The file's mutex as this thread holds it for registry, or null.
    static const HeldFile* heldBy(const JobDistributionImpl& registry, const std::string& key) {
        for (const HeldFile* held : heldByThisThread()) {
            if (held->_registry == &registry && held->_key == key) return held;
        }
        return nullptr;
    }

    // The folder whose identity named the mutex, held open: the only one in
    // which a holder may change the file.
    const io::filesystem::HeldFolder& folder() const { return *_folder; }

private:
    // The mutexes this thread holds, in the order taken.
    static std::vector<const HeldFile*>& heldByThisThread() {
        static thread_local std::vector<const HeldFile*> held;
        return held;
    }

    const JobDistributionImpl* _registry;
    std::string _key;
    // This one's own, or the one that the mutex was taken with first.
    const io::filesystem::HeldFolder* _folder = nullptr;
    // Empty when the mutex was held already.
    io::filesystem::HeldFolder _opened;
    std::string _name;
    std::optional<platform::mutex::MutexImpl> _mutex;
    std::optional<AutoLock<Mutex>> _locked;
};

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
    return std::make_unique<HeldFile>(*this, path);
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::create(const std::string& path) {
    const std::string key = util::toLower(path);
    HeldFile file(*this, path);
    // Under the file's mutex, nobody but this thread registers key in its
    // folder, or writes or removes its file there; both are looked at in
    // that folder, whatever the path names by now.
    if (unchangedIn(file, path, key)) throw ClassifierExistsException::inMemory(path);
    const bool onDisk = _identifyFile->identifyIn(path, file.folder()).stamp.exists;
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.lower_bound(key);
    // An entry still here is one whose file another process removed or
    // replaced, or one of another folder: it is no longer in memory here,
    // and the file, if any, decides.
    if (at != _classifiers.end() && at->first == key) drop(at++);
    if (onDisk) throw ClassifierExistsException::onDisk(path);
    boost::shared_ptr<ThreadSafeClassifier> entry = boost::make_shared<ThreadSafeClassifier>(*_classifierFactory,
                                                                                              _callbacks);
    entry->folder = file.folder().identity();
    // Taken before anyone can see the entry, so this never waits, and no
    // other request reaches the new classifier before its creator ends.
    entry->writeLock();
    _classifiers.emplace_hint(at, key, entry);
    entry->registered.store(true, std::memory_order_release);
    return entry;
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::get(const std::string& path) {
    const std::string key = util::toLower(path);
    if (const HeldFile* held = HeldFile::heldBy(*this, key)) {
        // A transaction's: the classifier of the folder whose mutex it
        // holds, where its commit will store, whatever the path names by
        // now. An entry read from another folder (one that stood at the path
        // for a while) would have its commit store that folder's content in
        // this one.
        if (boost::shared_ptr<ThreadSafeClassifier> found = unchangedIn(*held, path, key)) return used(found);
        return load(*held, path, key, Lookup::TRANSACTION_OR_LAST);
    }
    // A folder that leaves the path between the mutex and the load gets the
    // lookup made again, with the folder there then.
    for (int attempt = 1;; ++attempt) {
        if (boost::shared_ptr<ThreadSafeClassifier> found = unchanged(path, key)) return used(found);
        // A load, or a file that another process changed: under the file's
        // mutex, which no thread may wait for while it holds the registry's
        // lock.
        HeldFile file(*this, path);
        // Another thread may have loaded it meanwhile. Under the file's
        // mutex, nobody but this thread registers key in its folder, or
        // writes or removes its file there.
        if (boost::shared_ptr<ThreadSafeClassifier> found = unchangedIn(file, path, key)) return used(found);
        const Lookup lookup = attempt < LOAD_ATTEMPTS ? Lookup::MAY_LOOK_AGAIN : Lookup::TRANSACTION_OR_LAST;
        if (boost::shared_ptr<ThreadSafeClassifier> loaded = load(file, path, key, lookup)) return loaded;
    }
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::load(const HeldFile& file, const std::string& path,
                                                                  const std::string& key, Lookup lookup) {
    const io::filesystem::HeldFolder& folder = file.folder();
    const auto notFound = [&path] {
        return ClassifierNotFoundException("The requested classifier could not be found. '" + path + "'.");
    };
    // The folder whose mutex is held left the path (or there was none when
    // the mutex was taken), and the one there now may hold the file: a
    // lookup of its own takes that folder's mutex and reads it there. A
    // write that holds the old folder's mutex stores nothing anywhere, and
    // is refused as it would be at its commit.
    const auto leftThePath = [&] {
        if (!folderLeft(file, path)) return false;
        if (lookup == Lookup::TRANSACTION_OR_LAST) throw ClassifierFolderChangedException::of(path);
        return true;
    };
    AutoLock<Mutex> held(&_mutex);
    // An entry still here is one whose file another process changed, or one
    // of another folder.
    Map::iterator at = _classifiers.find(key);
    if (at != _classifiers.end()) drop(at);

    // Also while the folder is away for a moment (replaced, say): the
    // classifier is not there, which is no failure of the server's.
    const io::filesystem::FileIdentity there = _identifyFile->identifyIn(path, folder);
    if (!there.stamp.exists) {
        if (leftThePath()) return boost::shared_ptr<ThreadSafeClassifier>();
        throw notFound();
    }
    try {
        const uint64_t limit = 2 * there.stamp.size;
        while (_memoryStatus->availablePhysical() < limit) {
            if (unloadLeastRecentlyUsed() == 0) break;
        }
        // Read through the folder whose mutex is held, and identified by
        // the descriptor it was read through: the entry's content and the
        // file it remembers are one, whatever the path names meanwhile (a
        // change that a writer outside the file's mutex makes later shows at
        // the next look).
        io::filesystem::FileIdentity loadedFrom;
        const std::vector<char> data = _loadFile->loadIn(path, folder, loadedFrom);
        boost::shared_ptr<ThreadSafeClassifier> entry =
            boost::make_shared<ThreadSafeClassifier>(*_classifierFactory, data, _callbacks);
        entry->file = std::move(loadedFrom);
        entry->folder = folder.identity();
        _classifiers.emplace(key, entry);
        entry->registered.store(true, std::memory_order_release);
        return entry;
    } catch (const io::filesystem::LoadFileException&) {
        // The folder left the path meanwhile (moved away, say), or the file
        // went since it was found.
        if (leftThePath()) return boost::shared_ptr<ThreadSafeClassifier>();
        if (!_identifyFile->identifyIn(path, folder).stamp.exists) throw notFound();
        throw;
    }
}

bool JobDistributionImpl::folderLeft(const HeldFile& file, const std::string& path) {
    const io::filesystem::HeldFolder& folder = file.folder();
    if (folder.held()) return !folder.standsAt(path);
    const bool none = folder.error() == ENOENT || folder.error() == ENOTDIR;
    return none && _identifyFile->folder(path).exists;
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
    HeldFile file(*this, path);
    try {
        return _sizeFile->size(path, false);
    } catch (const io::filesystem::LoadFileException&) {
        // No file, also when its folder is away for a moment.
        if (!_existsFile->exists(path)) return 0;
        throw;
    }
}

void JobDistributionImpl::save(const std::string& path, const std::vector<char>& data,
                               const ThreadSafeClassifier* entry) {
    const std::string key = util::toLower(path);
    HeldFile file(*this, path);
    // The file that entry's content came from: only that one may be
    // replaced. Another program may have put another in its place, outside
    // the file's mutex (a copy of a folder rotation), whose content the
    // commit would lose.
    io::filesystem::FileStamp replacing;
    if (entry) {
        AutoLock<Mutex> held(&_mutex);
        replacing = entry->file.stamp;
    }
    io::filesystem::FileIdentity savedTo;
    try {
        // Only in the folder that the mutex is named after, and only while
        // it stands at the path: in another, the mutex would keep out
        // nobody; away from the path, the change would be nobody's.
        _saveFile->replace(path, data, file.folder(), entry ? &replacing : nullptr, savedTo);
    } catch (const io::filesystem::FolderChangedException&) {
        throw ClassifierFolderChangedException::of(path);
    } catch (const io::filesystem::SaveFileNotFlushedException& e) {
        // The file is replaced, for this process and every other: the save
        // counts as done, so that the answer, the registry and the file
        // agree.
        logError("The classifier file '", path, NOT_FLUSHED, e.what());
    } catch (const io::filesystem::SaveFileException&) {
        // A file put in place, and then the save failed (its undoing did): a
        // classifier created and not yet committed remembers that file, the
        // one its rollback may delete (dropCreated), and no other.
        if (entry && savedTo.stamp.exists) {
            AutoLock<Mutex> held(&_mutex);
            Map::iterator at = _classifiers.find(key);
            if (at != _classifiers.end() && at->second.get() == entry && at->second->file.path.empty()) {
                at->second->file = savedTo;
            }
        }
        throw;
    }
    // The file is written: nothing may fail the save from here on, or the
    // request would be answered as if nothing were stored (nothing here
    // allocates). The entry remembers the file that the save wrote, as the
    // save saw it in its own folder: what the path names by now may be
    // another folder's file, which other servers change under its own
    // mutex.
    if (!entry) return;
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.find(key);
    if (at != _classifiers.end() && at->second.get() == entry) at->second->file = std::move(savedTo);
}

void JobDistributionImpl::remove(const std::string& path) {
    const std::string key = util::toLower(path);
    HeldFile file(*this, path);
    AutoLock<Mutex> held(&_mutex);
    removeLocked(file, path, _classifiers.find(key));
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::find(const std::string& path) {
    const std::string key = util::toLower(path);
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.find(key);
    return at == _classifiers.end() ? boost::shared_ptr<ThreadSafeClassifier>() : at->second;
}

bool JobDistributionImpl::isOfLockedFolder(const std::string& path, const ThreadSafeClassifier& entry) {
    const HeldFile* held = HeldFile::heldBy(*this, util::toLower(path));
    return entry.folder == (held ? held->folder().identity() : _identifyFile->folder(path));
}

void JobDistributionImpl::outwaitWriters(const std::string& path, const ThreadSafeClassifier& entry) {
    const std::string key = util::toLower(path);
    // The mutex that entry's writers hold, as they took it with its folder:
    // once this thread holds it, none holds entry.
    const std::string name = nameOf(path, entry.folder);
    platform::mutex::MutexImpl mutex(name.c_str());
    AutoLock<Mutex> locked(&mutex);
    // Looked at before the registry's lock, which waits for no file system.
    if (_identifyFile->folder(path) == entry.folder) return;
    // Its file is not the one at the path: whoever looks it up next reads
    // the file there; nobody needs it registered meanwhile.
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.find(key);
    if (at != _classifiers.end() && at->second.get() == &entry) drop(at);
}

bool JobDistributionImpl::removeIfRegistered(const std::string& path, const ThreadSafeClassifier* expected) {
    const std::string key = util::toLower(path);
    HeldFile file(*this, path);
    AutoLock<Mutex> held(&_mutex);
    Map::iterator at = _classifiers.find(key);
    if ((at == _classifiers.end() ? nullptr : at->second.get()) != expected) return false;
    removeLocked(file, path, at);
    return true;
}

void JobDistributionImpl::dropCreated(const std::string& path, bool written) {
    try {
        const std::string key = util::toLower(path);
        HeldFile file(*this, path);
        AutoLock<Mutex> held(&_mutex);
        // The creator's entry, of its folder; one of another folder (read
        // from one that has taken the creator's place since) is another's.
        // It remembers the file that the commit's save put in place, if
        // that save failed afterwards (save).
        Map::iterator at = _classifiers.find(key);
        io::filesystem::FileStamp commits;
        if (at != _classifiers.end() && at->second->folder == file.folder().identity()) {
            commits = at->second->file.stamp;
            drop(at);
        }
        // Nothing stood there when the classifier was created, and nobody
        // with the file's mutex could write there since; but a program
        // without it may have (a copy by hand): only the commit's file goes.
        // Whatever else is there (a folder) was there before. When a folder
        // has taken the place of the creator's since, the removal deletes
        // nothing.
        if (written && _identifyFile->identifyIn(path, file.folder()).stamp.matches(commits)) removeFile(file, path);
    } catch (const io::filesystem::FolderChangedException&) {
        // Nothing of the creator's to delete at the path.
    } catch (const exceptions::Exception& e) {
        logError("Rolling back the creation of the classifier '", path, "' failed. ", e.what());
    } catch (const std::exception& e) {
        logError("Rolling back the creation of the classifier '", path, "' failed. ", e.what());
    }
}

void JobDistributionImpl::logError(const char* head, const std::string& path, const char* tail,
                                   const char* reason) noexcept {
    try {
        _log->error(head + path + tail + reason);
    } catch (const std::bad_alloc&) {
        // Not even the line could be made; the caller goes on all the same.
    }
}

void JobDistributionImpl::removeLocked(const HeldFile& file, const std::string& path, Map::iterator at) {
    try {
        removeFile(file, path);
    } catch (const io::filesystem::FolderChangedException&) {
        throw ClassifierFolderChangedException::of(path);
    } catch (const io::filesystem::RemoveFileException&) {
        // The entry goes even when the file cannot be deleted: nobody sees
        // the two steps apart, and a later get loads what the file still
        // holds, which is what the entry held. A rolled-back creation never
        // stays behind.
        if (at != _classifiers.end()) drop(at);
        throw;
    }
    if (at != _classifiers.end()) drop(at);
}

void JobDistributionImpl::removeFile(const HeldFile& file, const std::string& path) {
    try {
        _removeFile->removeIn(path, file.folder());
    } catch (const io::filesystem::RemoveFileNotFlushedException& e) {
        // The file is gone, for this process and every other: the removal
        // counts as done.
        logError("The classifier file '", path, NOT_FLUSHED, e.what());
    }
}

void JobDistributionImpl::drop(Map::iterator at) {
    at->second->registered.store(false, std::memory_order_release);
    _classifiers.erase(at);
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::unchanged(const std::string& path,
                                                                       const std::string& key) {
    boost::shared_ptr<ThreadSafeClassifier> entry;
    io::filesystem::FileIdentity file;
    {
        AutoLock<Mutex> held(&_mutex);
        Map::iterator at = _classifiers.find(key);
        if (at == _classifiers.end()) return entry;
        entry = at->second;
        file = entry->file;
    }
    // The look at the file waits for the file system: it is made after the
    // registry's lock is let go, so that lookups of other classifiers never
    // wait for it. An entry dropped meanwhile is found out by the caller
    // (lockRegistered), a save meanwhile makes this a miss. An entry created
    // and not yet committed has no file to look at. The name may have come
    // to mean another file too (a letter-case variant that comes first).
    if (file.path.empty()) return entry;
    const uint64_t seen = file.namesSeen;
    if (!_identifyFile->stillNames(path, file)) return boost::shared_ptr<ThreadSafeClassifier>();
    if (file.namesSeen != seen) {
        // The name was resolved anew to tell: the entry keeps that look's
        // mark, so that the next lookups look at the file alone again,
        // unless a save has noted another file meanwhile.
        AutoLock<Mutex> held(&_mutex);
        if (entry->file.path == file.path && entry->file.stamp.matches(file.stamp)) {
            entry->file.namesSeen = file.namesSeen;
        }
    }
    return entry;
}

boost::shared_ptr<ThreadSafeClassifier> JobDistributionImpl::unchangedIn(const HeldFile& file,
                                                                         const std::string& path,
                                                                         const std::string& key) {
    boost::shared_ptr<ThreadSafeClassifier> entry;
    io::filesystem::FileStamp stamp;
    {
        AutoLock<Mutex> held(&_mutex);
        Map::iterator at = _classifiers.find(key);
        if (at == _classifiers.end() || at->second->folder != file.folder().identity()) return entry;
        entry = at->second;
        if (entry->file.path.empty()) return entry;
        stamp = entry->file.stamp;
    }
    // As unchanged does, after the registry's lock is let go. The folder's
    // identity and the file's stamp (device and inode) tell the file, whichever
    // name it goes by.
    if (!_identifyFile->identifyIn(path, file.folder()).stamp.matches(stamp)) {
        return boost::shared_ptr<ThreadSafeClassifier>();
    }
    return entry;
}

const boost::shared_ptr<ThreadSafeClassifier>& JobDistributionImpl::used(
    const boost::shared_ptr<ThreadSafeClassifier>& entry) {
    entry->lastUse.store(std::time(nullptr), std::memory_order_relaxed);
    return entry;
}

std::string JobDistributionImpl::mutexName(const std::string& path) {
    return nameOf(path, _identifyFile->folder(path));
}

std::string JobDistributionImpl::nameOf(const std::string& path, const FolderIdentity& folder) const {
    if (!folder.exists) {
        // No folder, so no file to share; the name still keeps the spellings
        // of one path together.
        std::string name = util::toLower(path);
        for (char& c : name) {
            if (c == util::PATH_SEPARATOR) c = ':';
        }
        return name;
    }
    util::FixedStream<64> folderIdentity;
    folderIdentity << static_cast<unsigned long long>(folder.device) << ":"
                   << static_cast<unsigned long long>(folder.inode) << ":";
    return folderIdentity.c_str() + util::toLower(path.substr(io::filesystem::folderOf(path).size()));
}

}  // namespace quarvel
}  // namespace borvane
