#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "classifier/FeatureHash.h"
#include "classifier/NodePool.h"

namespace borvane {
namespace classifier {

// The features of one text with how often each occurs. Extractors only add
// to it; callers start every text with an empty map. The iteration order is
// unspecified, but the same in both builds (FeatureHash). Its nodes come from a pool of
// its own (a text's features are made and dropped together); a copy gets a
// pool of its own.
using TokenCounts = std::unordered_map<std::string, uint32_t, FeatureHash, std::equal_to<std::string>,
                                       NodePoolAllocator<std::pair<const std::string, uint32_t>>>;

// The map a document's features start in, the same for every document so that
// maps of equal content iterate alike: 8 buckets, load factor 1.0.
inline TokenCounts freshTokenCounts() {
    TokenCounts counts(8);
    counts.max_load_factor(1.0f);
    return counts;
}

}  // namespace classifier
}  // namespace borvane
