#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace borvane {
namespace classifier {

// The features of one text with how often each occurs. Extractors only add
// to it; callers start every text with an empty map. The iteration order is
// unspecified and nothing may depend on it.
using TokenCounts = std::unordered_map<std::string, uint32_t>;

}  // namespace classifier
}  // namespace borvane
