#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "classifier/TokenCounts.h"

namespace borvane {
namespace classifier {

// Cuts a text into features. Stateless apart from its token length cap, so
// one extractor may serve several threads at once, each with its own map.
class FeatureExtractor {
public:
    virtual ~FeatureExtractor() = default;

    // Adds one occurrence per feature found in text to counts; never removes
    // or clears anything. Only running out of memory can interrupt it (the
    // map then holds what was added so far).
    virtual void extract(std::string_view text, TokenCounts& counts) const = 0;

    // The longest token a word-based extractor keeps.
    virtual uint64_t maxTokenSize() const = 0;
};

// What every extractor shares: the token length cap it was made with.
class CappedFeatureExtractor : public FeatureExtractor {
public:
    uint64_t maxTokenSize() const override { return _maxTokenSize; }

protected:
    explicit CappedFeatureExtractor(uint64_t maxTokenSize) : _maxTokenSize(maxTokenSize) {}

    uint64_t _maxTokenSize;
};

// The extractor of a feature-extractor version (3 to 7), with a token cap of
// 30 bytes. Throws ClassifierException "Unrecognized data version for
// feature extractor <version>" for any other version.
std::unique_ptr<FeatureExtractor> createFeatureExtractor(uint32_t version);

}  // namespace classifier
}  // namespace borvane
