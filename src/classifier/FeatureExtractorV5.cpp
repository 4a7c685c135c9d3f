/*
 * Emits words, word pairs and prefixes from one scan over a nine-byte delimiter table, extract
 * into the counts and tally into the FeatureTally, so both see the same features.
 */
#include "classifier/FeatureExtractorV5.h"

#include "classifier/TextScan.h"

namespace borvane {
namespace classifier {
namespace {
constexpr textscan::ByteTable DELIMITERS = textscan::makeTable("\t\n\r !()./", 9);
}

void FeatureExtractorV5::extract(std::string_view text, TokenCounts& counts) const {
    textscan::wordsPairsPrefixes(text, DELIMITERS, static_cast<std::size_t>(_maxTokenSize), textscan::IntoCounts{counts});
}

void FeatureExtractorV5::tally(std::string_view text, FeatureTally& tally) const {
    textscan::wordsPairsPrefixes(text, DELIMITERS, static_cast<std::size_t>(_maxTokenSize), textscan::IntoTally{tally});
}

}  // namespace classifier
}  // namespace borvane
