#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/FeatureExtractor.h"

namespace borvane {
namespace classifier {

// Whole words for keyword extraction: split on white space and the common
// punctuation; words holding XML markup bytes or control bytes are dropped,
// so a keyword never holds markup or a byte that XML cannot carry.
class KeywordExtractor : public CappedFeatureExtractor {
public:
    // maxTokenSize must be above 0 (assertion).
    KeywordExtractor(uint64_t maxTokenSize, bool lowerCase);

    void extract(std::string_view text, TokenCounts& counts) const override;
    void tally(std::string_view text, FeatureTally& tally) const override;

private:
    bool _lowerCase;
};

}  // namespace classifier
}  // namespace borvane
