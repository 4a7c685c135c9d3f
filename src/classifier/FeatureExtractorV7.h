#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// Character 4-grams of the text with letters lower-cased and every run of
// other ASCII bytes folded into one space.
class FeatureExtractorV7 : public CappedFeatureExtractor {
public:
    explicit FeatureExtractorV7(uint64_t maxTokenSize = 30) : CappedFeatureExtractor(maxTokenSize) {}

    void extract(std::string_view text, TokenCounts& counts) const override;
    void tally(std::string_view text, FeatureTally& tally) const override;
};

}  // namespace classifier
}  // namespace borvane
