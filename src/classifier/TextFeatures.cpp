#include "classifier/TextFeatures.h"

#include <cstddef>
#include <string>

namespace borvane {
namespace classifier {

namespace {

// Bytes of a string's own buffer, when it does not fit inside the string.
uint64_t outside(const std::string& text) {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

}  // namespace

uint64_t TextFeatures::memoryOf(const TokenCounts& tokens) {
    // A node from the pool: the next pointer, the entry and a hash code, in
    // a block aligned as the pool aligns them.
    constexpr uint64_t ALIGN = alignof(std::max_align_t);
    constexpr uint64_t NODE = (2 * sizeof(void*) + sizeof(TokenCounts::value_type) + ALIGN - 1) / ALIGN * ALIGN;
    uint64_t bytes = tokens.bucket_count() * sizeof(void*) + tokens.size() * NODE;
    for (const auto& entry : tokens) bytes += outside(entry.first);
    return bytes;
}

uint64_t TextFeatures::memoryUse() const {
    // A class's entry in a classification: the tree node and the entry.
    constexpr uint64_t CLASS_ENTRY = 4 * sizeof(void*) + sizeof(Classification::Probabilities::value_type);
    uint64_t bytes = _extractions.capacity() * sizeof(_extractions[0]) + _results.capacity() * sizeof(Result);
    for (const auto& extraction : _extractions) bytes += sizeof(Extraction) + extraction->bytes;
    for (const Result& result : _results) {
        if (result.classification) {
            bytes += sizeof(Classification);
            for (const auto& entry : result.classification->getProbabilities()) {
                bytes += CLASS_ENTRY + outside(entry.first);
            }
        }
        if (result.keywords) bytes += sizeof(KeywordCollector) + result.keywords->size() * sizeof(Keyword);
    }
    return bytes;
}

}  // namespace classifier
}  // namespace borvane
