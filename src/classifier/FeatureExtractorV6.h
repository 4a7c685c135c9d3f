#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// Lower-cases and splits like FeatureExtractorV5; words only, no pairs or
// prefixes.
class FeatureExtractorV6 : public FeatureExtractor {
public:
    explicit FeatureExtractorV6(uint64_t maxTokenSize = 30) : _maxTokenSize(maxTokenSize) {}

    void extract(std::string_view text, TokenCounts& counts) const override;
    uint64_t maxTokenSize() const override { return _maxTokenSize; }

private:
    uint64_t _maxTokenSize;
};

}  // namespace classifier
}  // namespace borvane
