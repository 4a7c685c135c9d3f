#include "classifier/TextFeatures.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "foundation/util/HeapBytes.h"

namespace borvane {
namespace classifier {

namespace {

// A class's entry in a classification: the tree node (three pointers and
// the colour) and the entry.
constexpr uint64_t CLASS_ENTRY = util::heapBlockBytes(4 * sizeof(void*) + sizeof(Classification::Probabilities::value_type));
// The node pool's slabs grow to 2^18 blocks; the last one may be nearly
// unused.
constexpr uint64_t SLAB_BLOCKS = uint64_t(1) << 18;

}  // namespace

const TextFeatures::Extraction* TextFeatures::extraction(uint32_t kind, uint64_t maxTokenSize) const {
    for (const auto& kept : _extractions) {
        if (kept->extractor == kind && kept->maxTokenSize == maxTokenSize) return kept.get();
    }
    return nullptr;
}

uint64_t TextFeatures::extractionBound(const FeatureTally& tally) {
    constexpr uint64_t NODE = util::hashNodeBytes<TokenCounts>();
    uint64_t features = 0;
    uint64_t keys = 0;
    for (std::size_t length = 0; length < FeatureTally::LENGTHS; ++length) {
        const uint64_t distinct = tally.distinct(length);
        features += distinct;
        keys += distinct * util::heapBytesOfString(length);
    }
    const uint64_t nodes = features + (features < SLAB_BLOCKS ? features : SLAB_BLOCKS);
    // The buckets made in advance (a prime a little above the number asked
    // for); past them the map doubles its buckets, holding the old ones
    // beside the new while it rehashes: at most about three and a half for
    // every feature.
    const uint64_t buckets = std::max(tally.preparedBuckets * 5 / 4, features * 7 / 2) + 16;
    return util::heapBlockBytes(sizeof(Extraction)) + 2 * sizeof(void*) + nodes * NODE + keys +
           buckets * sizeof(void*) + tally.scratchBytes;
}

uint64_t TextFeatures::classificationBytes(uint64_t classes, uint64_t nameBytes) {
    return util::heapBlockBytes(sizeof(Classification)) + classes * CLASS_ENTRY + nameBytes;
}

uint64_t TextFeatures::keywordsBytes(uint64_t keywords) {
    return util::heapBlockBytes(sizeof(KeywordCollector)) + util::heapBlockBytes(keywords * sizeof(Keyword));
}

uint64_t TextFeatures::memoryUse() const {
    uint64_t bytes = _extractions.capacity() * sizeof(_extractions[0]) + _results.capacity() * sizeof(Result);
    for (const auto& extraction : _extractions) bytes += sizeof(Extraction) + extraction->bytes;
    for (const Result& result : _results) {
        if (result.classification) {
            uint64_t names = 0;
            for (const auto& entry : result.classification->getProbabilities()) names += util::heapBytesOf(entry.first);
            bytes += classificationBytes(result.classification->getProbabilities().size(), names);
        }
        if (result.keywords) bytes += keywordsBytes(result.keywords->size());
    }
    return bytes;
}

}  // namespace classifier
}  // namespace borvane
