#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/ThreadSafeClassifier.h"

namespace borvane {
namespace quarvel {

// The classifier registry: the server's one owner of loaded classifiers,
// addressed by the classifier file's path. Paths that differ only in the
// letter case of A to Z name one classifier. Every operation may be called
// from any thread; every file access runs under the file's named mutex, so
// server processes that share a classifier folder exclude each other.
//
// Entries are shared with the caller, who takes the classifier's lock
// through lockRegistered below: read calls with ClassifierReadLock, write
// calls through a ClassifierTransaction. An entry that a caller holds is
// never unloaded.
//
// Other processes may change the files: an entry remembers the file it was
// loaded from or last saved to and that file's stamp (io::filesystem::
// FileStamp), and create and get compare it with the file as it is now. An
// entry whose file was changed or removed since is dropped and the file
// loaded again (or the classifier is not found). A classifier created and
// not yet committed has no file and is never taken for a removed one.
//
// Lock order: a file's named mutex (FileLock), then a classifier's lock, then
// the registry's own lock. No thread waits for a file's mutex or a
// classifier's lock while it holds the registry's lock, no thread waits for
// a file's mutex while it holds a classifier's lock, and no thread holds two
// files' mutexes; so a write transaction may hold its file's mutex for its
// whole life (lockFile) and call every operation meanwhile, a rollback
// included. Whoever holds a classifier's write lock holds the mutex of the
// classifier's file in the folder it was loaded from or created in
// (ThreadSafeClassifier::folder) too (create, the transactions); the
// registry drops an entry only under its write lock, while nobody holds it,
// or under its file's mutex, which excludes every writer: so a writer's
// entry stays registered until it ends. And a transaction waits for a
// classifier's write lock only under that same mutex, so it waits for read
// calls alone, never for another writer, whose wait a stop would not end
// (isOfLockedFolder, outwaitWriters). Unless the folder is replaced
// meanwhile: the mutex of the folder at the path is then another, and a use
// of the classifier under it drops the writer's entry, whose file is no
// longer the one at the path, and reads the file there into a new entry. The
// writer goes on with its own, and its save marks no other (save), so the
// new entry is looked at against the file at the path like any other, also
// when the writer's folder comes back to the path. A transaction takes only
// an entry of the folder whose mutex it holds, whose file is the one in that
// folder (get), and commits only over the file its copy was made from
// (save).
class JobDistribution {
public:
    // Holds a classifier file's named mutex until it is destroyed, on the
    // thread that made it.
    class FileLock {
    public:
        virtual ~FileLock() = default;
    };

    virtual ~JobDistribution() = default;

    // Takes the named mutex of path's file for the caller, waiting while
    // another thread or process holds it. The holder's thread may call every
    // operation below on path meanwhile: each runs under this mutex and
    // waits for none, even when the file's folder has changed since and
    // would name another mutex now (a save or removal is then refused, see
    // there). Throws platform::mutex::MutexException when the mutex cannot
    // be made or taken.
    virtual std::unique_ptr<FileLock> lockFile(const std::string& path) = 0;

    // Makes, registers and returns a new empty classifier; no file is
    // written. The entry comes with its write side taken for the caller, who
    // must give it back (WriterAutoLock with AdoptWriteLock), so that nobody
    // reaches the new classifier before its creator is done; the caller holds
    // the file's mutex (lockFile) from before the call until then, so that no
    // other process creates or commits the classifier meanwhile. Throws
    // ClassifierExistsException when the classifier is in memory
    // ("... (in memory) '<path>'.", tested first; an entry whose file another
    // process removed or changed is not counted) or on disk ("(on disk)").
    virtual boost::shared_ptr<ThreadSafeClassifier> create(const std::string& path) = 0;

    // The registered classifier, loaded from its file when it is not in
    // memory or when the file is no longer what the entry was loaded from or
    // saved to (least recently used classifiers that nobody holds are
    // unloaded first while memory is short). Throws
    // ClassifierNotFoundException when there is no file, and passes on what
    // loading the file throws. A hit costs one look at the file
    // (IdentifyFile::stamp). A thread that holds path's mutex (lockFile) gets
    // only the classifier of the folder that the mutex was taken with: an
    // entry of that folder whose file is the one in it, looked at through
    // the folder's descriptor whatever the path names by now, or that file
    // loaded through the descriptor; when that folder has left the path and
    // holds no such file, ClassifierFolderChangedException.
    virtual boost::shared_ptr<ThreadSafeClassifier> get(const std::string& path) = 0;

    // The size in bytes of the classifier file, 0 when there is none.
    virtual uint64_t size(const std::string& path) = 0;

    // Replaces the classifier file atomically: a failed save leaves the old
    // file whole. entry is the registry entry whose content data is, its
    // write lock held by the caller (a transaction's), or null. The file is
    // replaced only when it is the one that entry's content was loaded from
    // or last saved to, unchanged (none, when entry was created and not yet
    // committed); otherwise (another program changed or replaced it since, a
    // copy of a folder rotation, say) nothing is changed and
    // ClassifierFolderChangedException is thrown. When entry is the one
    // registered for path, it then remembers the file that the save
    // wrote, as the save saw it in the folder it wrote it in (not whatever
    // the path names by then). No other entry is ever marked so: one
    // registered meanwhile (read from a folder that stood at the path while
    // the caller's was away) is of another file, and is looked at as such.
    // A save that replaced the file but could not flush its folder to disk
    // afterwards is done (everybody sees the new file): the failed flush is
    // logged as an error, and nothing is thrown; nor is anything thrown once
    // the file is replaced. Throws ClassifierFolderChangedException, having
    // changed nothing in either folder, when the folder at the path is not,
    // or turns out not to have stayed while the file was replaced, the one
    // whose identity named the file's mutex that the save runs under (moved
    // or replaced since the caller's lockFile, or a link on the way turned):
    // the mutex would keep out no server that uses the folder there now.
    virtual void save(const std::string& path, const std::vector<char>& data, const ThreadSafeClassifier* entry) = 0;

    // Drops the entry and deletes the classifier file (none is no error);
    // the entry is dropped even when the deletion fails. A deletion whose
    // folder could not be flushed afterwards is done, as a save is. When an
    // entry is registered, the caller holds its write lock. Refuses a
    // changed folder as save does, dropping nothing.
    virtual void remove(const std::string& path) = 0;

    // Drops the entry of a classifier whose creation is rolled back, and
    // deletes its file when written says that the creator's commit tried to
    // save it and the file in the creator's folder is the one that save put
    // in place (the save failed afterwards: its undoing did). The caller
    // holds the entry's write lock and has held the file's mutex since the
    // creation, when no file stood there, so no other server wrote one
    // since; a file that another program put there is left. In a folder
    // that has taken the place of the creator's since, nothing is deleted:
    // the commit wrote nothing there. Never throws an error of
    // the system's kinds: a deletion that fails is logged as an error, and
    // the entry goes all the same.
    virtual void dropCreated(const std::string& path, bool written) = 0;

    // The registered entry, or null; loads and refreshes nothing.
    virtual boost::shared_ptr<ThreadSafeClassifier> find(const std::string& path) = 0;

    // Whether entry is of the folder whose file mutex this thread holds for
    // path (lockFile): then whoever holds entry's write lock holds that
    // mutex too, so this thread, holding it, may wait for entry's lock
    // (only read calls can hold it). False for an entry of another folder,
    // one that the classifier folder has replaced since: its writers hold
    // another mutex (outwaitWriters). The thread holds path's mutex.
    virtual bool isOfLockedFolder(const std::string& path, const ThreadSafeClassifier& entry) = 0;

    // Waits until no writer holds entry, by taking the file mutex of entry's
    // folder, which its writers hold (a stop ends the wait:
    // platform::mutex::WaitStoppedException), and then drops entry when it
    // is still registered for path and its folder no longer stands at the
    // path. The thread holds no file's mutex and no classifier's lock.
    virtual void outwaitWriters(const std::string& path, const ThreadSafeClassifier& entry) = 0;

    // As remove, but only when the entry registered for path is expected
    // (null: when no entry is registered), all under the registry's lock;
    // otherwise changes nothing and returns false. The caller holds the write
    // lock of expected.
    virtual bool removeIfRegistered(const std::string& path, const ThreadSafeClassifier* expected) = 0;
};

// Takes a lock of the classifier registered for path and returns its entry:
// the one way read calls and transactions reach a classifier.
// takeLock(ThreadSafeClassifier&) takes the read or the write side and may
// wait; dropLock() gives it back. When the entry that it waited for has left
// the registry meanwhile (its classifier was removed, or its creation rolled
// back), the path is looked up again, so a caller never works on a
// classifier that is gone. Throws what JobDistribution::get throws.
template <class TakeLock, class DropLock>
boost::shared_ptr<ThreadSafeClassifier> lockRegistered(JobDistribution& registry, const std::string& path,
                                                       TakeLock takeLock, DropLock dropLock) {
    for (;;) {
        boost::shared_ptr<ThreadSafeClassifier> entry = registry.get(path);
        takeLock(*entry);
        if (entry->registered.load(std::memory_order_acquire)) return entry;
        dropLock();
    }
}

}  // namespace quarvel
}  // namespace borvane
