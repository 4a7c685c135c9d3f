#pragma once

#include <memory>

namespace borvane {
namespace classifier {
class CallbackFactory;
class Classifier;
}  // namespace classifier
}  // namespace borvane

namespace borvane {
namespace quarvel {

// Makes every classifier of the server, so that they all share one set of
// construction settings.
class ClassifierFactory {
public:
    virtual ~ClassifierFactory() = default;
    // A new, empty classifier that reports its internal failures through a
    // callback of callbacks (not owned; it must outlive the classifier).
    virtual std::unique_ptr<borvane::classifier::Classifier> create(
        borvane::classifier::CallbackFactory* callbacks) = 0;
};

}  // namespace quarvel
}  // namespace borvane
