#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "classifier/TokenCounts.h"

namespace borvane {
namespace classifier {

// What extracting a text into an empty map emits and holds at most, for a
// caller that bounds the memory of an extraction before it is made: the
// features it emits by their length (every occurrence), the bytes they are
// made of, the buckets it gives the map in advance, and the bytes it holds
// only while it runs. Extractors add to it.
struct FeatureTally {
    // Every feature is shorter than this.
    static constexpr std::size_t LENGTHS = 32;
    uint64_t byLength[LENGTHS] = {};
    uint64_t preparedBuckets = 0;
    uint64_t scratchBytes = 0;
    // The byte values that features hold, a bit each.
    uint64_t symbols[4] = {};

    void noteFeature(const char* bytes, std::size_t length) {
        ++byLength[length < LENGTHS ? length : LENGTHS - 1];
        for (std::size_t i = 0; i < length; ++i) noteSymbol(bytes[i]);
    }
    void noteSymbol(char c) {
        const unsigned char b = static_cast<unsigned char>(c);
        symbols[b >> 6] |= uint64_t(1) << (b & 63);
    }
    // The most distinct features of that length: no more than were emitted,
    // nor than words of that length can be made of the bytes they hold.
    uint64_t distinct(std::size_t length) const;

    // What any text of textBytes bytes may give at most, without a pass over
    // it: every extractor emits at most two features for each byte and one
    // more (words, pairs and prefixes: three at most for a token, which takes
    // two bytes with its delimiter; grams: one a byte), each taken here as
    // long as the longest (maxTokenSize, or 4 bytes, whichever is more).
    static FeatureTally forAnyText(uint64_t textBytes, uint64_t maxTokenSize);
};

// Cuts a text into features. Stateless apart from its token length cap, so
// one extractor may serve several threads at once, each with its own map.
class FeatureExtractor {
public:
    virtual ~FeatureExtractor() = default;

    // Adds one occurrence per feature found in text to counts; never removes
    // or clears anything. Only running out of memory can interrupt it (the
    // map then holds what was added so far).
    virtual void extract(std::string_view text, TokenCounts& counts) const = 0;
    // Adds to tally what extract would emit and hold for text, without
    // keeping any feature: a pass over the text that takes no memory that
    // grows with it.
    virtual void tally(std::string_view text, FeatureTally& tally) const = 0;

    // The longest token a word-based extractor keeps.
    virtual uint64_t maxTokenSize() const = 0;
};

// What every extractor shares: the token length cap it was made with.
class CappedFeatureExtractor : public FeatureExtractor {
public:
    uint64_t maxTokenSize() const override { return _maxTokenSize; }

protected:
    explicit CappedFeatureExtractor(uint64_t maxTokenSize) : _maxTokenSize(maxTokenSize) {}

    uint64_t _maxTokenSize;
};

// The extractor of a feature-extractor version (3 to 7), with a token cap of
// 30 bytes. Throws ClassifierException "Unrecognized data version for
// feature extractor <version>" for any other version.
std::unique_ptr<FeatureExtractor> createFeatureExtractor(uint32_t version);

}  // namespace classifier
}  // namespace borvane
