#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classifier/Classifier.h"
#include "foundation/io/filesystem/IdentifyFile.h"
#include "platform/platform/mutex/ReaderWriterLockImpl.h"

namespace borvane {
namespace classifier {
class CallbackFactory;
}
}  // namespace borvane

namespace borvane {
namespace quarvel {

class ClassifierFactory;

// An entry of the classifier registry: one classifier joined to the
// reader-writer lock that guards it. Read calls use the classifier under the
// read side; a write transaction holds the write side from its first access
// until it ends and swaps its committed content in under it.
//
// Entries are shared (boost::shared_ptr) by the registry, read calls and
// transactions; the last holder destroys the entry. Holders reach entries
// through lockRegistered (JobDistribution.h), never by keeping one across
// requests.
class ThreadSafeClassifier final : public platform::mutex::ReaderWriterLockImpl {
public:
    // Loads the classifier from data, the whole content of a classifier
    // file (Classifier::setTrainingData). Throws what the data throws;
    // nothing is left behind.
    ThreadSafeClassifier(ClassifierFactory& factory, const std::vector<char>& data,
                         borvane::classifier::CallbackFactory* callbacks);
    // A new, empty classifier.
    ThreadSafeClassifier(ClassifierFactory& factory, borvane::classifier::CallbackFactory* callbacks);
    ~ThreadSafeClassifier() override;

    ThreadSafeClassifier(const ThreadSafeClassifier&) = delete;
    ThreadSafeClassifier& operator=(const ThreadSafeClassifier&) = delete;

    // time() when the entry was made or last found in memory by
    // JobDistribution::get; the registry unloads the smallest first.
    std::atomic<int64_t> lastUse;
    // Owned. Use it under the read side; change it only under the write side.
    const std::unique_ptr<borvane::classifier::Classifier> classifier;
    // Whether the registry holds this entry. The registry sets it when it
    // stores the entry and clears it for good when it drops the entry, which
    // it does only under the entry's write lock or while nobody holds the
    // entry. So a holder of either side that finds it set knows the entry
    // stays the registered one until it gives the lock back.
    std::atomic<bool> registered;
    // The file that the content was loaded from or last saved to, and its
    // stamp then; no path for a classifier created and not yet committed.
    // The registry reads and writes it under its own lock.
    io::filesystem::FileIdentity file;
    // The folder that the classifier was loaded from or created in, whose
    // file mutex (JobDistribution::lockFile) every writer of the classifier
    // holds; one that does not exist when no folder stood at the path then.
    // Set before the entry is registered; never changed.
    io::filesystem::FolderIdentity folder;
};

}  // namespace quarvel
}  // namespace borvane
