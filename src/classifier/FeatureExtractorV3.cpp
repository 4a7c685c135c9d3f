/*
 * Cuts words on the space byte with the token cap, passing false where FeatureExtractorV6 passes
 * true; extract and tally share one scan with different sinks, so the tally matches what extract
 * adds.
 */
#include "classifier/FeatureExtractorV3.h"

#include "classifier/TextScan.h"

namespace borvane {
namespace classifier {
namespace {
constexpr textscan::ByteTable DELIMITERS = textscan::makeTable(" ", 1);
}

void FeatureExtractorV3::extract(std::string_view text, TokenCounts& counts) const {
    textscan::cutWords(text, DELIMITERS, static_cast<std::size_t>(_maxTokenSize), false, textscan::IntoCounts{counts});
}

void FeatureExtractorV3::tally(std::string_view text, FeatureTally& tally) const {
    textscan::cutWords(text, DELIMITERS, static_cast<std::size_t>(_maxTokenSize), false, textscan::IntoTally{tally});
}

}  // namespace classifier
}  // namespace borvane
