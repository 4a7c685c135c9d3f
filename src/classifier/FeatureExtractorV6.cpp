#include "classifier/FeatureExtractorV6.h"

#include "classifier/TextScan.h"

namespace borvane {
namespace classifier {
namespace {
constexpr textscan::ByteTable DELIMITERS = textscan::makeTable("\t\n\r !()./", 9);
}

void FeatureExtractorV6::extract(std::string_view text, TokenCounts& counts) const {
    textscan::extractCutWords(text, DELIMITERS, static_cast<std::size_t>(_maxTokenSize), true, counts);
}

}  // namespace classifier
}  // namespace borvane
