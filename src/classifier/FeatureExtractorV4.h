#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// Lower-cases, splits on space, tab and line breaks, and adds short word
// pairs and 6-byte prefixes of longer words.
class FeatureExtractorV4 : public CappedFeatureExtractor {
public:
    explicit FeatureExtractorV4(uint64_t maxTokenSize = 30) : CappedFeatureExtractor(maxTokenSize) {}

    void extract(std::string_view text, TokenCounts& counts) const override;
    void tally(std::string_view text, FeatureTally& tally) const override;
};

}  // namespace classifier
}  // namespace borvane
