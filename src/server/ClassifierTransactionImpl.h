#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "server/ClassifierTransaction.h"
#include "server/JobDistribution.h"
#include "server/RequestBudget.h"

namespace platform {
namespace mutex {
class WriterAutoLock;
}
}  // namespace platform

namespace borvane {
namespace quarvel {

class ThreadSafeClassifier;

// The transaction over the registry (not owned; it must outlive the
// transaction).
//
// With a request's memory, the working copy counts against it from before
// it is made until the transaction ends, and so does the training data its
// commit will write: a copy that the budget cannot hold is refused
// (RequestBudgetException) with nothing copied, and the commit takes
// nothing more. What the write calls make the copy take is theirs to
// reserve before they change it (Classifier::memoryBound); recount() then
// counts what it takes.
//
// From its first create, get or removing commit until it ends (commits or is
// destroyed), the transaction holds the classifier file's named mutex
// (JobDistribution::lockFile), taken before the classifier's write lock: no
// other thread or process creates, commits or removes the classifier
// meanwhile, and the working copy starts from the file's current content
// (the registry's get looks at the file under that mutex). A rollback of a
// creation therefore deletes only the file that its own commit may have
// written: the file did not exist when the transaction created the
// classifier, and nobody else could write it since. A rollback deletes no
// file at all when the commit never reached the save. Every registry call of
// the transaction runs under that one mutex, whatever the folder would name
// by then; when the folder was replaced meanwhile (moved away and a copy put
// at its path, or a link turned), that mutex keeps out no server that uses
// the new one, so the commit stores nothing and throws
// ClassifierFolderChangedException, and the rollback deletes nothing.
//
//   from                 operation     result
//   NONE                 create        CREATED (entry made, write lock, copy)
//   NONE                 get           ACQUIRED (entry found or loaded, write lock, copy)
//   NONE                 remove        REMOVED
//   NONE                 commit        NONE, nothing saved
//   CREATED, ACQUIRED    get           unchanged, the same copy
//   CREATED, ACQUIRED    create        ClassifierExistsException, unchanged
//   CREATED              remove        REMOVED; the new classifier is dropped at once
//   ACQUIRED             remove        REMOVED; copy dropped, lock and entry given back
//   CREATED, ACQUIRED    commit        file saved, content swapped, then NONE
//   CREATED              destruction   classifier dropped (its file deleted when the commit's save was
//                                      tried), copy dropped, lock given back
//   ACQUIRED             destruction   copy dropped, lock given back
//   REMOVED              get           ClassifierNotFoundException ("marked for deletion")
//   REMOVED              create        CREATED, or ClassifierExistsException
//   REMOVED              remove        unchanged
//   REMOVED              commit        under the write lock: file deleted, entry dropped; stays REMOVED
//   REMOVED, NONE        destruction   nothing to undo
class ClassifierTransactionImpl final : public ClassifierTransaction {
public:
    // memory: the request's (not owned, it must outlive the transaction);
    // null: the copy counts against nothing.
    ClassifierTransactionImpl(JobDistribution* registry, const std::string& path, RequestMemory* memory = nullptr);
    ~ClassifierTransactionImpl() override;

    ClassifierTransactionImpl(const ClassifierTransactionImpl&) = delete;
    ClassifierTransactionImpl& operator=(const ClassifierTransactionImpl&) = delete;

    void create() override;
    const std::string& name() const override;
    borvane::classifier::Classifier* get() override;
    void remove() override;
    void commit() override;

    // Counts what the working copy takes now, and the training data it would
    // write: after a write call changed it. Throws RequestBudgetException
    // when that is more than the request's memory has room for.
    void recount();

    transactionState::State state() const { return _classifierInfo.state; }
    // Whether the transaction holds the classifier's write lock.
    bool holdsLock() const { return static_cast<bool>(_classifierInfo.lock); }

private:
    // Members are destroyed in reverse: the lock before the entry that may
    // hold it.
    struct ClassifierInfo {
        boost::shared_ptr<ThreadSafeClassifier> classifier;
        // While set, the classifier's write lock is held.
        boost::shared_ptr<platform::mutex::WriterAutoLock> lock;
        // The working copy.
        std::unique_ptr<borvane::classifier::Classifier> copy;
        transactionState::State state = transactionState::NONE;
    };

    // Takes the working copy of the held classifier.
    void takeCopy();
    // Takes the file's mutex unless the transaction holds it already.
    void holdFile();
    // Drops the classifier that this transaction created, while it still
    // holds its write lock, and the file that its commit may have written;
    // a failed deletion is logged by the registry.
    void undoCreate();
    // Deletes the classifier under its write lock, which it waits for only
    // under the file mutex of the entry's folder (JobDistribution::
    // isOfLockedFolder): for an entry of a folder that the classifier folder
    // has replaced since, it waits for that folder's mutex first, holding
    // none (JobDistribution::outwaitWriters), and then looks again. Holds
    // the file's mutex when it returns.
    void removeClassifier();
    // Ends the transaction: undoes a creation, then drops the copy, the lock,
    // the entry and the file's mutex, in this order (the entry may hold the
    // lock).
    void release();
    void clear(transactionState::State state);

    JobDistribution* _registry;
    std::string _path;
    // What the working copy and its training data take; declared before the
    // copy, so that the copy is gone before its bytes are given back.
    HeldBytes _copyMemory;
    // The file's mutex, while held.
    std::unique_ptr<JobDistribution::FileLock> _fileLock;
    ClassifierInfo _classifierInfo;
    // Whether the commit tried to save the file (which it may then have
    // written, whatever the save's outcome).
    bool _saveTried = false;
};

}  // namespace quarvel
}  // namespace borvane
