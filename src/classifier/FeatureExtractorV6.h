#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// Lower-cases and splits like FeatureExtractorV5; words only, no pairs or
// prefixes.
class FeatureExtractorV6 : public CappedFeatureExtractor {
public:
    explicit FeatureExtractorV6(uint64_t maxTokenSize = 30) : CappedFeatureExtractor(maxTokenSize) {}

    void extract(std::string_view text, TokenCounts& counts) const override;
    void tally(std::string_view text, FeatureTally& tally) const override;
};

}  // namespace classifier
}  // namespace borvane
