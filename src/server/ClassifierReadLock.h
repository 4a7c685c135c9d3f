#pragma once

#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/platform/mutex/ReaderAutoLock.h"

namespace borvane {
namespace classifier {
class Classifier;
}
}  // namespace borvane

namespace borvane {
namespace quarvel {

class JobDistribution;
class ThreadSafeClassifier;

// Holds the read side of the classifier registered for a path, for the scope
// of one read call. Waits while a transaction holds the classifier and then
// sees what it committed; when that transaction removed the classifier or
// rolled back its creation, the path is looked up again. A classifier whose
// file another process changed or removed is loaded anew (or not found)
// first: only then does a read wait for the file's mutex, and so for a
// transaction of another process. Throws what
// JobDistribution::get throws (ClassifierNotFoundException when there is no
// such classifier). Keywords that the classifier hands out stay valid while
// the lock lives.
class ClassifierReadLock {
public:
    ClassifierReadLock(JobDistribution& registry, const std::string& path);
    ~ClassifierReadLock();

    ClassifierReadLock(const ClassifierReadLock&) = delete;
    ClassifierReadLock& operator=(const ClassifierReadLock&) = delete;

    const borvane::classifier::Classifier& classifier() const;

private:
    // Declared first, so the lock goes before the entry that holds it.
    boost::shared_ptr<ThreadSafeClassifier> _entry;
    std::optional<platform::mutex::ReaderAutoLock> _lock;
};

}  // namespace quarvel
}  // namespace borvane
