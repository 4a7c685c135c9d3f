/*
 * Bounds and builds feature extractors: FeatureTally::distinct turns a tally into a cap on the
 * distinct features of one length, forAnyText gives a tally for any text of a given size without
 * scanning it, and createFeatureExtractor maps a version to its extractor.
 */
#include "classifier/FeatureExtractor.h"

#include "classifier/ClassifierException.h"
#include "classifier/FeatureExtractorV3.h"
#include "classifier/FeatureExtractorV4.h"
#include "classifier/FeatureExtractorV5.h"
#include "classifier/FeatureExtractorV6.h"
#include "classifier/FeatureExtractorV7.h"
#include "foundation/util/FixedStream.h"

namespace borvane {
namespace classifier {

uint64_t FeatureTally::distinct(std::size_t length) const {
    const uint64_t emitted = byLength[length];
    if (emitted == 0) return 0;
    // alphabet is the number of distinct bytes seen, one set bit each.
    uint64_t alphabet = 0;
    for (const uint64_t bits : symbols) alphabet += static_cast<uint64_t>(__builtin_popcountll(bits));
    uint64_t words = 1;
    // Raises alphabet to the power length, stopping once the product reaches emitted, which bounds
    // the result anyway: length 2, alphabet 3 and emitted 20 give 9.
    for (std::size_t i = 0; i < length && words < emitted; ++i) words *= alphabet;
    return words < emitted ? words : emitted;
}

FeatureTally FeatureTally::forAnyText(uint64_t textBytes, uint64_t maxTokenSize) {
    FeatureTally tally;
    // Clamps the length to 4..31: a cap of 30 gives 30, 2 gives 4 and 100 gives 31.
    const uint64_t longest = maxTokenSize < 4 ? 4 : maxTokenSize < LENGTHS ? maxTokenSize : LENGTHS - 1;
    tally.byLength[longest] = 2 * textBytes + 1;
    // The most buckets an extractor prepares, and the copy of the text that
    // grams are cut from.
    tally.preparedBuckets = textBytes / 4;
    tally.scratchBytes = textBytes + 1;
    // All 256 bytes count as possible, so distinct is capped by the emitted count alone.
    for (uint64_t& bits : tally.symbols) bits = ~uint64_t(0);
    return tally;
}

std::unique_ptr<FeatureExtractor> createFeatureExtractor(uint32_t version) {
    const uint64_t maxTokenSize = 30;
    switch (version) {
        case 3: return std::make_unique<FeatureExtractorV3>(maxTokenSize);
        case 4: return std::make_unique<FeatureExtractorV4>(maxTokenSize);
        case 5: return std::make_unique<FeatureExtractorV5>(maxTokenSize);
        case 6: return std::make_unique<FeatureExtractorV6>(maxTokenSize);
        case 7: return std::make_unique<FeatureExtractorV7>(maxTokenSize);
        default: break;
    }
    util::FixedStream<4096> message;
    message << "Unrecognized data version for feature extractor " << version;
    throw ClassifierException(message.c_str());
}

}  // namespace classifier
}  // namespace borvane
