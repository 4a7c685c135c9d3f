#include "server/ClassifierTransactionImpl.h"

#include <new>
#include <optional>
#include <vector>

#include <boost/make_shared.hpp>

#include "classifier/Classifier.h"
#include "foundation/debug/assertion.h"
#include "platform/platform/mutex/WriterAutoLock.h"
#include "server/ClassifierExistsException.h"
#include "server/ClassifierNotFoundException.h"
#include "server/ThreadSafeClassifier.h"

namespace borvane {
namespace quarvel {

using platform::mutex::WriterAutoLock;

ClassifierTransactionImpl::ClassifierTransactionImpl(JobDistribution* registry, const std::string& path,
                                                     RequestMemory* memory)
    : _registry(registry), _path(path), _copyMemory(memory) {}

// Nothing in the release throws: the registry logs a failed deletion.
ClassifierTransactionImpl::~ClassifierTransactionImpl() { release(); }

void ClassifierTransactionImpl::create() {
    // A classifier that this transaction holds is there, whatever became of
    // its file meanwhile: the registry must not make another in its place.
    if (_classifierInfo.classifier) {
        throw ClassifierExistsException::inMemory(_path);
    }
    holdFile();
    boost::shared_ptr<ThreadSafeClassifier> entry = _registry->create(_path);
    // The entry comes with its write side taken, so that no other request
    // can reach it before this transaction ends.
    _classifierInfo.classifier = entry;
    _classifierInfo.state = transactionState::CREATED;
    try {
        _classifierInfo.lock = boost::make_shared<WriterAutoLock>(entry.get(), platform::mutex::AdoptWriteLock());
    } catch (const std::bad_alloc&) {
        // Nothing would ever give the write side back; the release still
        // drops the new classifier.
        entry->writeUnlock();
        throw;
    }
    takeCopy();
}

const std::string& ClassifierTransactionImpl::name() const { return _path; }

borvane::classifier::Classifier* ClassifierTransactionImpl::get() {
    if (_classifierInfo.state == transactionState::REMOVED) {
        throw ClassifierNotFoundException("Trying to get a classifier that has been marked for deletion '" + _path +
                                          "'.");
    }
    if (!_classifierInfo.classifier) {
        holdFile();
        boost::shared_ptr<WriterAutoLock> lock;
        boost::shared_ptr<ThreadSafeClassifier> entry = lockRegistered(
            *_registry, _path, [&lock](ThreadSafeClassifier& e) { lock = boost::make_shared<WriterAutoLock>(&e); },
            [&lock] { lock.reset(); });
        _classifierInfo.classifier = entry;
        _classifierInfo.lock = lock;
        _classifierInfo.state = transactionState::ACQUIRED;
    }
    if (!_classifierInfo.copy) takeCopy();
    return _classifierInfo.copy.get();
}

void ClassifierTransactionImpl::remove() {
    // A new classifier goes at once, while it is still locked: left
    // registered, another request could take it over, and the release
    // would then delete what that request commits.
    if (_classifierInfo.state == transactionState::CREATED) undoCreate();
    clear(transactionState::REMOVED);
}

void ClassifierTransactionImpl::commit() {
    if (_classifierInfo.state == transactionState::REMOVED) {
        removeClassifier();
        _fileLock.reset();
        return;
    }
    if (_classifierInfo.copy) {
        std::vector<char> data;
        _classifierInfo.copy->getTrainingData(data);
        _saveTried = true;
        _registry->save(_path, data, _classifierInfo.classifier.get());
        _classifierInfo.classifier->classifier->swap(*_classifierInfo.copy);
    }
    _classifierInfo.state = transactionState::COMMITTED;
    release();
}

void ClassifierTransactionImpl::takeCopy() {
    ASSERT(!_classifierInfo.copy);
    const borvane::classifier::Classifier& shared = *_classifierInfo.classifier->classifier;
    // Counted before it is made: a copy that the budget cannot hold is
    // refused before anything is copied.
    _copyMemory.holdExactly(shared.memoryUse() + shared.trainingDataSize());
    _classifierInfo.copy = shared.clone();
    recount();
}

void ClassifierTransactionImpl::recount() {
    const borvane::classifier::Classifier* copy = _classifierInfo.copy.get();
    _copyMemory.holdExactly(copy ? copy->memoryUse() + copy->trainingDataSize() : 0);
}

void ClassifierTransactionImpl::holdFile() {
    if (!_fileLock) _fileLock = _registry->lockFile(_path);
}

void ClassifierTransactionImpl::undoCreate() { _registry->dropCreated(_path, _saveTried); }

void ClassifierTransactionImpl::removeClassifier() {
    // Under the write lock: a transaction that holds the classifier commits
    // first, and the ones that wait for it find it gone. The entry is looked
    // up again when it changed while this one waited.
    for (;;) {
        holdFile();
        const boost::shared_ptr<ThreadSafeClassifier> entry = _registry->find(_path);
        if (entry && !_registry->isOfLockedFolder(_path, *entry)) {
            // An entry of a folder that the classifier folder has replaced
            // since: its writer holds that folder's mutex, not this one's,
            // and a wait for its write lock is one that no stop ends. The
            // mutex is waited for instead, with nothing held meanwhile, so
            // that no thread holds two files' mutexes; then the path's mutex
            // is taken anew.
            _fileLock.reset();
            _registry->outwaitWriters(_path, *entry);
            continue;
        }
        std::optional<WriterAutoLock> lock;
        if (entry) lock.emplace(entry.get());
        if (_registry->removeIfRegistered(_path, entry.get())) return;
    }
}

void ClassifierTransactionImpl::release() {
    if (_classifierInfo.state == transactionState::CREATED) undoCreate();
    clear(transactionState::NONE);
    _fileLock.reset();
}

void ClassifierTransactionImpl::clear(transactionState::State state) {
    _classifierInfo.copy.reset();
    _copyMemory.holdExactly(0);
    _classifierInfo.lock.reset();
    _classifierInfo.classifier.reset();
    _classifierInfo.state = state;
}

}  // namespace quarvel
}  // namespace borvane
