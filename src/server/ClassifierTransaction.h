#pragma once

#include <cstdint>
#include <string>

namespace borvane {
namespace classifier {
class Classifier;
}
}  // namespace borvane

namespace borvane {
namespace quarvel {

namespace transactionState {

// Where a transaction stands.
enum State : int32_t {
    // Nothing done yet, or the transaction has ended.
    NONE = 0,
    // This transaction created the classifier: write lock, entry and copy held.
    CREATED = 1,
    // The classifier is marked for deletion: nothing held.
    REMOVED = 2,
    // An existing classifier is being changed: write lock, entry and copy held.
    ACQUIRED = 3,
    // Set by commit just before the release, so that the release keeps a
    // creation.
    COMMITTED = 4,
};

}  // namespace transactionState

// The write calls of one request, applied to one classifier as a whole or
// not at all. The calls change a private working copy, taken under the
// classifier's write lock at the first create or get; commit saves the copy
// to the classifier file and swaps it into the shared classifier; destroying
// an uncommitted transaction rolls it back: a classifier it created is
// dropped again and the copy with all its changes is thrown away, so the
// classifier and its file stay as they were.
//
// Made, used and destroyed by one thread for one request; never reused.
class ClassifierTransaction {
public:
    // Rolls back what is not committed.
    virtual ~ClassifierTransaction() = default;

    // Creates the classifier and takes a working copy of it; no other
    // process creates it meanwhile. Throws ClassifierExistsException when it
    // is in memory or on disk.
    virtual void create() = 0;
    // The classifier file's path.
    virtual const std::string& name() const = 0;
    // The working copy (owned by the transaction, valid until it ends),
    // taken on the first call from the classifier file's current content;
    // waits while a read call or another transaction, of this process or
    // another, holds the classifier. Throws ClassifierNotFoundException when
    // the classifier does not exist or is marked for deletion.
    virtual borvane::classifier::Classifier* get() = 0;
    // Marks the classifier for deletion at commit; gives back the copy and
    // the lock. A classifier that does not exist can be marked.
    virtual void remove() = 0;
    // Makes the changes permanent. A failure passes on and changes nothing:
    // the destruction then rolls back.
    virtual void commit() = 0;
};

}  // namespace quarvel
}  // namespace borvane
