#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// As FeatureExtractorV4, but also splits on "!", "(", ")", "." and "/".
class FeatureExtractorV5 : public FeatureExtractor {
public:
    explicit FeatureExtractorV5(uint64_t maxTokenSize = 30) : _maxTokenSize(maxTokenSize) {}

    void extract(std::string_view text, TokenCounts& counts) const override;
    uint64_t maxTokenSize() const override { return _maxTokenSize; }

private:
    uint64_t _maxTokenSize;
};

}  // namespace classifier
}  // namespace borvane
