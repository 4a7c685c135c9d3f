#include "classifier/FeatureExtractorV6.h"

#include "classifier/TextScan.h"

namespace borvane {
namespace classifier {
namespace {
constexpr textscan::ByteTable DELIMITERS = textscan::makeTable("\t\n\r !()./", 9);
}

void FeatureExtractorV6::extract(std::string_view text, TokenCounts& counts) const {
    std::string word;
    word.reserve(static_cast<std::size_t>(_maxTokenSize));
    textscan::reserveFor(counts, text.size() / 8);
    textscan::forEachToken(text, DELIMITERS, [&](const char* token, std::size_t n) {
        textscan::cutToken(word, token, n, static_cast<std::size_t>(_maxTokenSize), true);
        textscan::emit(counts, word);
    });
}

}  // namespace classifier
}  // namespace borvane
