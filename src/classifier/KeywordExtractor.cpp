/*
 * Cuts text into keyword words: one forEachToken pass splits on the delimiter table, drops any
 * token holding a refused byte, caps and optionally lower-cases the rest, and feeds it to counts
 * or a tally through the same code.
 */
#include "classifier/KeywordExtractor.h"

#include "classifier/TextScan.h"
#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {
namespace {

constexpr char DELIMITER_BYTES[] = " \n\r\t,.!?:;\"";
// The length leaves out the terminating null, so the zero byte is no delimiter.
constexpr textscan::ByteTable DELIMITERS = textscan::makeTable(DELIMITER_BYTES, sizeof(DELIMITER_BYTES) - 1);

constexpr textscan::ByteTable makeRefused() {
    textscan::ByteTable table = textscan::makeTable("&'<>\"", 5);
    // Besides the markup bytes, every byte below 32 other than 9, 10 and 13 is refused.
    for (int b = 0; b < 32; ++b) {
        if (b != 9 && b != 10 && b != 13) table[b] = true;
    }
    return table;
}
constexpr textscan::ByteTable REFUSED = makeRefused();

}  // namespace

KeywordExtractor::KeywordExtractor(uint64_t maxTokenSize, bool lowerCase)
    : CappedFeatureExtractor(maxTokenSize), _lowerCase(lowerCase) {
    ASSERT_DESC(_maxTokenSize > 0, "Setting the maxTokenSize to 0 makes no sense.");
}

namespace {

// The words that are no markup and hold no control byte, cut and
// lower-cased as asked.
template <class Sink>
void keywordWords(std::string_view text, std::size_t cap, bool lowerCase, Sink sink) {
    std::string word;
    sink.prepare(text.size() / 8);
    textscan::forEachToken(text, DELIMITERS, [&](const char* token, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // One refused byte drops the whole token, not just that byte: in "a<b c" only "c" is
            // kept.
            if (REFUSED[static_cast<unsigned char>(token[i])]) return;
        }
        textscan::cutToken(word, token, n, cap, lowerCase);
        sink(word);
    });
}

}  // namespace

void KeywordExtractor::extract(std::string_view text, TokenCounts& counts) const {
    keywordWords(text, static_cast<std::size_t>(_maxTokenSize), _lowerCase, textscan::IntoCounts{counts});
}

void KeywordExtractor::tally(std::string_view text, FeatureTally& tally) const {
    keywordWords(text, static_cast<std::size_t>(_maxTokenSize), _lowerCase, textscan::IntoTally{tally});
}

}  // namespace classifier
}  // namespace borvane
