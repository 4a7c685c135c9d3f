#include "classifier/FeatureExtractorV3.h"

#include "classifier/TextScan.h"

namespace borvane {
namespace classifier {
namespace {
constexpr textscan::ByteTable DELIMITERS = textscan::makeTable(" ", 1);
}

void FeatureExtractorV3::extract(std::string_view text, TokenCounts& counts) const {
    textscan::extractCutWords(text, DELIMITERS, static_cast<std::size_t>(_maxTokenSize), false, counts);
}

}  // namespace classifier
}  // namespace borvane
