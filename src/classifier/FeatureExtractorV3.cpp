#include "classifier/FeatureExtractorV3.h"

#include "classifier/TextScan.h"

namespace borvane {
namespace classifier {
namespace {
constexpr textscan::ByteTable DELIMITERS = textscan::makeTable(" ", 1);
}

void FeatureExtractorV3::extract(std::string_view text, TokenCounts& counts) const {
    std::string word;
    textscan::reserveFor(counts, text.size() / 8);
    textscan::forEachToken(text, DELIMITERS, [&](const char* token, std::size_t n) {
        textscan::cutToken(word, token, n, static_cast<std::size_t>(_maxTokenSize), false);
        textscan::emit(counts, word);
    });
}

}  // namespace classifier
}  // namespace borvane
