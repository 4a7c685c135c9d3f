#include "classifier/FeatureExtractorV7.h"

#include <string>

#include "classifier/TextScan.h"

namespace borvane {
namespace classifier {

void FeatureExtractorV7::extract(std::string_view text, TokenCounts& counts) const {
    // Letters, the apostrophe and every byte of 128 or more are kept; any
    // other run of bytes becomes a single space.
    std::string normal;
    normal.reserve(text.size());
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '\'' || b >= 128;
        if (kept) {
            normal.push_back(textscan::lower(c));
        } else if (normal.empty() || normal.back() != ' ') {
            normal.push_back(' ');
        }
    }
    // The gram that ends on the last byte is left out, so a text of L bytes
    // gives L - 4 grams.
    textscan::reserveFor(counts, normal.size() / 4);
    std::string gram;
    for (std::size_t p = 4; p < normal.size(); ++p) {
        gram.assign(normal, p - 4, 4);
        textscan::emit(counts, gram);
    }
}

}  // namespace classifier
}  // namespace borvane
