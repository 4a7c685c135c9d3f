/*
 * Cuts single words on the same delimiter table as FeatureExtractorV5 but through cutWords with
 * true, where FeatureExtractorV3 passes false; extract and tally share the scan, so the tally
 * matches extract.
 */
#include "classifier/FeatureExtractorV6.h"

#include "classifier/TextScan.h"

namespace borvane {
namespace classifier {
namespace {
constexpr textscan::ByteTable DELIMITERS = textscan::makeTable("\t\n\r !()./", 9);
}

void FeatureExtractorV6::extract(std::string_view text, TokenCounts& counts) const {
    textscan::cutWords(text, DELIMITERS, static_cast<std::size_t>(_maxTokenSize), true, textscan::IntoCounts{counts});
}

void FeatureExtractorV6::tally(std::string_view text, FeatureTally& tally) const {
    textscan::cutWords(text, DELIMITERS, static_cast<std::size_t>(_maxTokenSize), true, textscan::IntoTally{tally});
}

}  // namespace classifier
}  // namespace borvane
