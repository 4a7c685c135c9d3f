#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// As FeatureExtractorV4, but also splits on "!", "(", ")", "." and "/".
class FeatureExtractorV5 : public CappedFeatureExtractor {
public:
    explicit FeatureExtractorV5(uint64_t maxTokenSize = 30) : CappedFeatureExtractor(maxTokenSize) {}

    void extract(std::string_view text, TokenCounts& counts) const override;
    void tally(std::string_view text, FeatureTally& tally) const override;
};

}  // namespace classifier
}  // namespace borvane
