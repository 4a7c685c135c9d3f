#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// Splits on the space byte only and keeps the case of every byte.
class FeatureExtractorV3 : public CappedFeatureExtractor {
public:
    explicit FeatureExtractorV3(uint64_t maxTokenSize = 30) : CappedFeatureExtractor(maxTokenSize) {}

    void extract(std::string_view text, TokenCounts& counts) const override;
    void tally(std::string_view text, FeatureTally& tally) const override;
};

}  // namespace classifier
}  // namespace borvane
