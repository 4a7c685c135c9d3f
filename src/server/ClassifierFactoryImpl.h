#pragma once

#include <cstdint>

#include "server/ClassifierFactory.h"

namespace borvane {
namespace quarvel {

// Makes ClassifierImpl objects with the server's settings. A classifier
// loaded from a file then takes the settings stored in the file, so these
// decide the settings of every classifier created through the server.
// Stateless; callable from any thread.
class ClassifierFactoryImpl final : public ClassifierFactory {
public:
    static constexpr uint32_t FEATURE_EXTRACTOR_VERSION = 5;
    // The additive smoothing constant.
    static constexpr double ALPHA = 0.05;

    std::unique_ptr<borvane::classifier::Classifier> create(borvane::classifier::CallbackFactory* callbacks) override;
};

}  // namespace quarvel
}  // namespace borvane
