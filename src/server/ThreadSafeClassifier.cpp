/*
 * Builds classifier registry entries: both constructors make the classifier through the factory
 * with the given callbacks, stamp lastUse with the current time and start unregistered; one of
 * them also loads a file's content.
 */
#include "server/ThreadSafeClassifier.h"

#include <ctime>
#include <vector>

#include "server/ClassifierFactory.h"

namespace borvane {
namespace quarvel {

ThreadSafeClassifier::ThreadSafeClassifier(ClassifierFactory& factory, const std::vector<char>& data,
                                           borvane::classifier::CallbackFactory* callbacks)
    : lastUse(std::time(nullptr)), classifier(factory.create(callbacks)), registered(false) {
    // Runs in the constructor body, after the members exist, so if loading throws, the classifier
    // already made is destroyed with the entry.
    classifier->setTrainingData(data);
}

ThreadSafeClassifier::ThreadSafeClassifier(ClassifierFactory& factory,
                                           borvane::classifier::CallbackFactory* callbacks)
    : lastUse(std::time(nullptr)), classifier(factory.create(callbacks)), registered(false) {}

ThreadSafeClassifier::~ThreadSafeClassifier() = default;

}  // namespace quarvel
}  // namespace borvane
