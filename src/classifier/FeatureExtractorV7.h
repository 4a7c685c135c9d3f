#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// Character 4-grams of the text with letters lower-cased and every run of
// other ASCII bytes folded into one space.
class FeatureExtractorV7 : public FeatureExtractor {
public:
    explicit FeatureExtractorV7(uint64_t maxTokenSize = 30) : _maxTokenSize(maxTokenSize) {}

    void extract(std::string_view text, TokenCounts& counts) const override;
    uint64_t maxTokenSize() const override { return _maxTokenSize; }

private:
    uint64_t _maxTokenSize;
};

}  // namespace classifier
}  // namespace borvane
