/*
 * Creates classifiers as ClassifierImpl objects with fixed construction settings.
 */
#include "server/ClassifierFactoryImpl.h"

#include "classifier/ClassifierImpl.h"

namespace borvane {
namespace quarvel {

std::unique_ptr<borvane::classifier::Classifier> ClassifierFactoryImpl::create(
    borvane::classifier::CallbackFactory* callbacks) {
    // The callbacks factory is passed on, not owned; the caller owns the result.
    return std::make_unique<borvane::classifier::ClassifierImpl>(callbacks, FEATURE_EXTRACTOR_VERSION, ALPHA);
}

}  // namespace quarvel
}  // namespace borvane
