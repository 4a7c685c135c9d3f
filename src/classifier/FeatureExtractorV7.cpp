#include "classifier/FeatureExtractorV7.h"

#include <string>

#include "classifier/TextScan.h"
#include "foundation/util/HeapBytes.h"

namespace borvane {
namespace classifier {
namespace {

// Calls out(byte) for every byte of the normalised text: letters, the
// apostrophe and every byte of 128 or more are kept, lower-cased; any other
// run of bytes becomes a single space.
template <class Out>
void normalise(std::string_view text, Out out) {
    bool afterSpace = false;
    bool empty = true;
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '\'' || b >= 128;
        if (kept) {
            out(textscan::lower(c));
            afterSpace = false;
        } else if (empty || !afterSpace) {
            out(' ');
            afterSpace = true;
        } else {
            continue;
        }
        empty = false;
    }
}

}  // namespace

void FeatureExtractorV7::extract(std::string_view text, TokenCounts& counts) const {
    textscan::IntoCounts into{counts};
    const MeteredBytes::Held copy(into.metered, util::heapBlockBytes(text.size() + 1));
    std::string normal;
    normal.reserve(text.size());
    normalise(text, [&normal](char c) { normal.push_back(c); });
    // The gram that ends on the last byte is left out, so a text of L bytes
    // gives L - 4 grams.
    into.prepare(normal.size() / 4);
    std::string gram;
    for (std::size_t p = 4; p < normal.size(); ++p) {
        gram.assign(normal, p - 4, 4);
        into(gram);
    }
}

void FeatureExtractorV7::tally(std::string_view text, FeatureTally& tally) const {
    // Every gram has 4 bytes: the normalised text's length tells them all.
    std::size_t length = 0;
    normalise(text, [&](char c) {
        ++length;
        tally.noteSymbol(c);
    });
    textscan::IntoTally into{tally};
    into.prepare(length / 4);
    into.scratch(text.size() + 1);
    if (length > 4) tally.byLength[4] += length - 4;
}

}  // namespace classifier
}  // namespace borvane
