#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// Lower-cases, splits on space, tab and line breaks, and adds short word
// pairs and 6-byte prefixes of longer words.
class FeatureExtractorV4 : public FeatureExtractor {
public:
    explicit FeatureExtractorV4(uint64_t maxTokenSize = 30) : _maxTokenSize(maxTokenSize) {}

    void extract(std::string_view text, TokenCounts& counts) const override;
    uint64_t maxTokenSize() const override { return _maxTokenSize; }

private:
    uint64_t _maxTokenSize;
};

}  // namespace classifier
}  // namespace borvane
