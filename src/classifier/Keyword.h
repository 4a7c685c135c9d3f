#pragma once

#include <cstdint>
#include <string_view>

namespace borvane {
namespace classifier {

// One collected keyword. It points into the classifier that produced it (the
// stored feature bytes and the stored class name) and is valid only while
// that classifier exists unchanged: use or copy it before then.
struct Keyword {
    const char* token;       // the feature bytes, not terminated
    uint64_t tokenLength;
    double probability;      // the word's normalised value for its class, in (0, 1]
    uint32_t count;          // occurrences in the text
    const char* className;   // terminated

    std::string_view text() const { return std::string_view(token, static_cast<std::size_t>(tokenLength)); }
};

// Ranks a keyword below another when its probability is greater, so the top
// of a heap in this order is the least probable keyword.
struct KeywordHeapOrder {
    bool operator()(const Keyword& a, const Keyword& b) const { return a.probability > b.probability; }
};

}  // namespace classifier
}  // namespace borvane
