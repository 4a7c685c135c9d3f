/*
 * Holds a read lock on a path's registered classifier and gives read-only access to it while the
 * lock lives.
 */
#include "server/ClassifierReadLock.h"

#include "server/JobDistribution.h"
#include "server/ThreadSafeClassifier.h"

namespace borvane {
namespace quarvel {

ClassifierReadLock::ClassifierReadLock(JobDistribution& registry, const std::string& path) {
    // The lambdas take and give back an entry's read side; lockRegistered decides when each runs.
    _entry = lockRegistered(
        registry, path, [this](ThreadSafeClassifier& entry) { _lock.emplace(&entry); }, [this] { _lock.reset(); });
}

ClassifierReadLock::~ClassifierReadLock() = default;

const borvane::classifier::Classifier& ClassifierReadLock::classifier() const { return *_entry->classifier; }

}  // namespace quarvel
}  // namespace borvane
