#pragma once

#include <atomic>
#include <cstdint>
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
// Lock order: the registry's own lock, then a file's named mutex. The
// registry never waits for a classifier's lock while it holds its own, so a
// caller may call it while holding a classifier's lock.
class JobDistribution {
public:
    virtual ~JobDistribution() = default;

    // Makes, registers and returns a new empty classifier; no file is
    // written. The entry comes with its write side taken for the caller, who
    // must give it back (WriterAutoLock with AdoptWriteLock), so that nobody
    // reaches the new classifier before its creator is done. Throws
    // ClassifierExistsException when the classifier is in memory
    // ("... (in memory) '<path>'.", tested first) or on disk ("(on disk)").
    virtual boost::shared_ptr<ThreadSafeClassifier> create(const std::string& path) = 0;

    // The registered classifier, loaded from its file when it is not in
    // memory (least recently used classifiers that nobody holds are unloaded
    // first while memory is short). Throws ClassifierNotFoundException when
    // there is no file, and passes on what loading the file throws.
    virtual boost::shared_ptr<ThreadSafeClassifier> get(const std::string& path) = 0;

    // The size in bytes of the classifier file, 0 when there is none.
    virtual uint64_t size(const std::string& path) = 0;

    // Replaces the classifier file atomically: a failed save leaves the old
    // file whole.
    virtual void save(const std::string& path, const std::vector<char>& data) = 0;

    // Drops the entry and deletes the classifier file (none is no error);
    // the entry is dropped even when the deletion fails. When an entry is
    // registered, the caller holds its write lock.
    virtual void remove(const std::string& path) = 0;

    // The registered entry, or null; loads and refreshes nothing.
    virtual boost::shared_ptr<ThreadSafeClassifier> find(const std::string& path) = 0;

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
