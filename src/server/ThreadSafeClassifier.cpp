#include "server/ThreadSafeClassifier.h"

#include <ctime>
#include <vector>

#include "foundation/io/filesystem/LoadFile.h"
#include "server/ClassifierFactory.h"

namespace borvane {
namespace quarvel {

ThreadSafeClassifier::ThreadSafeClassifier(ClassifierFactory& factory, io::filesystem::LoadFile& loadFile,
                                           const std::string& path, borvane::classifier::CallbackFactory* callbacks)
    : lastUse(std::time(nullptr)), classifier(factory.create(callbacks)), registered(false) {
    classifier->setTrainingData(loadFile.load(path, 0));
}

ThreadSafeClassifier::ThreadSafeClassifier(ClassifierFactory& factory,
                                           borvane::classifier::CallbackFactory* callbacks)
    : lastUse(std::time(nullptr)), classifier(factory.create(callbacks)), registered(false) {}

ThreadSafeClassifier::~ThreadSafeClassifier() = default;

}  // namespace quarvel
}  // namespace borvane
