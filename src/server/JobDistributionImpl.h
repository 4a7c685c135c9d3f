#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/io/filesystem/HeldFolder.h"
#include "foundation/io/filesystem/IdentifyFile.h"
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
// (mutexName) first, or holds it once more when its thread holds it already
// (a transaction's lockFile): then whatever the name would be now, the one
// taken first serves, and nothing waits. The mutex is taken with the file's
// folder held open (io::filesystem::HeldFolder), and a save or removal makes
// every step of its change in that folder, through its descriptor, and only
// while that folder stands at the path: when the folder at the path is
// another by then, or turns out to have become another while the change was
// made (moved or replaced, a link turned), it throws
// ClassifierFolderChangedException and leaves the file as it was, in either
// folder, and a rolled-back creation deletes nothing. remove, removeIfRegistered and dropCreated then take the
// registry's lock for the rest of their run, the deletion included; size
// takes no more; save takes the registry's lock after writing the file, to
// note what it wrote. A loaded entry's file is looked at (unchanged) only
// after the registry's lock is let go, so that lookups of other classifiers
// never wait for the file system: a get looks for a hit so, and when there
// is none, or the file changed, it takes the file's mutex, looks once more
// (in the folder the mutex was taken with, through its descriptor, as a get
// of a thread that holds the mutex already looks at once: unchangedIn),
// then takes the registry's lock and loads the file under both; a create
// looks at the entry and at the file so, then takes the registry's lock to
// register the new entry.
class JobDistributionImpl final : public JobDistribution {
public:
    // None of the pointers is owned; all must outlive the registry. The file
    // services must take paths by the same rules (identifyFile tells which
    // file the others read and write, and the identity of their folders);
    // log takes the failures that no caller can be told of (a rollback's
    // deletion, a change made whose folder could not be flushed to disk).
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
    void save(const std::string& path, const std::vector<char>& data, const ThreadSafeClassifier* entry) override;
    void remove(const std::string& path) override;
    boost::shared_ptr<ThreadSafeClassifier> find(const std::string& path) override;
    bool isOfLockedFolder(const std::string& path, const ThreadSafeClassifier& entry) override;
    void outwaitWriters(const std::string& path, const ThreadSafeClassifier& entry) override;
    bool removeIfRegistered(const std::string& path, const ThreadSafeClassifier* expected) override;
    void dropCreated(const std::string& path, bool written) override;

    // Unloads the entry with the smallest lastUse (the first in key order
    // among equals) that nobody holds, and hands the freed memory back to the
    // system. Returns how many entries are left that it could unload next
    // (0 when nothing was unloaded).
    uint64_t unloadLeastRecentlyUsed();

    // The name of a classifier file's system-wide mutex: its folder's
    // device and inode as the file system tells them now
    // (IdentifyFile::folder: the folder's letter case resolved as the file
    // operations resolve it) and the file's name in lower case,
    // "<device>:<inode>:<name>" ("./classifiers/Spam.dat" in a folder of
    // device 2049 and inode 131 gives "2049:131:spam.dat"). So every
    // spelling of one folder (through a link, relative or absolute) gives one
    // name, and every process agrees on it. Without such a folder: the
    // lower-cased path with every separator replaced by ':'.
    std::string mutexName(const std::string& path);

private:
    using Map = std::map<std::string, boost::shared_ptr<ThreadSafeClassifier>>;
    class HeldFile;

    // mutexName of path when its folder is folder.
    std::string nameOf(const std::string& path, const io::filesystem::FolderIdentity& folder) const;
    // Who looks a classifier up, which decides what a load does when the
    // folder whose mutex it holds has left the path without the file.
    enum class Lookup {
        // A lookup of its own, which may be made again with the folder that
        // stands at the path by then.
        MAY_LOOK_AGAIN,
        // A lookup of its own that has seen the folder leave the path too
        // often, or a transaction's, which may read and store only in the
        // folder whose mutex it holds: refused as a write in a replaced
        // folder is.
        TRANSACTION_OR_LAST,
    };
    // The miss of get, under file's mutex: drops a changed entry and loads
    // and registers the file, through file's folder. When that folder has
    // left the path (or there was none) and holds no such file: null for a
    // lookup that may look again, else ClassifierFolderChangedException
    // (another folder, at the path, may hold the classifier: it is never
    // "not found").
    boost::shared_ptr<ThreadSafeClassifier> load(const HeldFile& file, const std::string& path,
                                                 const std::string& key, Lookup lookup);
    // Whether file's folder is no longer the one at path: another folder
    // stands there, or one came where none stood when the mutex was taken.
    bool folderLeft(const HeldFile& file, const std::string& path);
    // Deletes the file at path and drops the entry at (if any); file's
    // mutex and the registry's lock are held. Throws
    // ClassifierFolderChangedException, changing nothing, when the folder at
    // the path is no longer the one of file's mutex, before or while the
    // file is deleted.
    void removeLocked(const HeldFile& file, const std::string& path, Map::iterator at);
    // Deletes the file at path in file's folder, only while that folder
    // stands at the path (io::filesystem::RemoveFile::removeIn: throws
    // FolderChangedException otherwise). A deletion whose folder could not
    // be flushed afterwards is done all the same: it is logged as an error,
    // not thrown.
    void removeFile(const HeldFile& file, const std::string& path);
    // Drops the entry at from the map for good; the registry's lock is held.
    void drop(Map::iterator at);
    // The entry of key when it is registered and path still names the file
    // it was loaded from or saved to, unchanged (or it has none yet:
    // created, not committed); else null. Takes the registry's lock to find
    // the entry and looks at the file after letting the lock go
    // (IdentifyFile::stillNames: did another process change or remove it;
    // and only when the folder index has taken in a change of the folder
    // since, does path still resolve to it, or did a letter-case variant
    // that comes first appear).
    boost::shared_ptr<ThreadSafeClassifier> unchanged(const std::string& path, const std::string& key);
    // The entry of key when it is registered, of file's folder, and its file
    // is the one that path's name means in that folder, unchanged, looked at
    // through the folder's descriptor (IdentifyFile::identifyIn), or it has
    // none yet (created, not committed); else null. file's mutex is held.
    boost::shared_ptr<ThreadSafeClassifier> unchangedIn(const HeldFile& file, const std::string& path,
                                                        const std::string& key);
    // entry, with its lastUse refreshed.
    static const boost::shared_ptr<ThreadSafeClassifier>& used(const boost::shared_ptr<ThreadSafeClassifier>& entry);
    // Logs head + path + tail + reason as an error; never throws.
    void logError(const char* head, const std::string& path, const char* tail, const char* reason) noexcept;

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
