#pragma once

// Byte-level helpers shared by the extractors (internal to the library).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "classifier/FeatureExtractor.h"
#include "classifier/MemoryMeter.h"
#include "classifier/TokenCounts.h"
#include "foundation/util/HeapBytes.h"

namespace borvane {
namespace classifier {
namespace textscan {

using ByteTable = std::array<bool, 256>;

// A table that is true for every byte of the given set.
constexpr ByteTable makeTable(const char* bytes, std::size_t n) {
    ByteTable table{};
    for (std::size_t i = 0; i < n; ++i) table[static_cast<unsigned char>(bytes[i])] = true;
    return table;
}

// ASCII only: bytes of 128 and above are never touched.
inline char lower(char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return static_cast<char>(b + (static_cast<unsigned char>(b - 'A') < 26u ? 'a' - 'A' : 0));
}

inline void lowerInPlace(std::string& text) {
    for (char& c : text) c = lower(c);
}

// Calls token(begin, length) for every maximal run of bytes that are not in
// the delimiter table; empty runs are skipped.
template <class TokenFn>
inline void forEachToken(std::string_view text, const ByteTable& delimiters, TokenFn&& token) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        while (p != end && delimiters[static_cast<unsigned char>(*p)]) ++p;
        const char* start = p;
        while (p != end && !delimiters[static_cast<unsigned char>(*p)]) ++p;
        if (p != start) token(start, static_cast<std::size_t>(p - start));
    }
}

// Where an extraction's features go: into the map that extract fills, or
// into a FeatureTally that only counts them, so that the two can never cut
// a text differently. A sink takes prepare(features), room made in advance
// for about that many features; scratch(bytes), what the extraction holds
// only while it runs (told to a tally; a map's count hears of it as it is
// taken); and each feature as it is found.
struct IntoCounts {
    explicit IntoCounts(TokenCounts& into) : counts(into), metered(into.get_allocator().metered()) {}

    TokenCounts& counts;
    // Where the map's memory is counted, if anywhere (NodePool::meter): its
    // nodes and buckets through its pool, the keys too long to fit inside
    // their strings here.
    MeteredBytes* metered;

    // So that the map is not rehashed again and again while it grows.
    void prepare(std::size_t features) { counts.reserve(counts.size() + features); }
    void scratch(std::size_t) {}
    // Adds one occurrence of key; the key is copied only when it is new.
    void operator()(const std::string& key) {
        const std::size_t before = counts.size();
        ++counts[key];
        if (metered && counts.size() != before) metered->take(util::heapBytesOfString(key.size()));
    }
};

struct IntoTally {
    FeatureTally& tally;
    void prepare(std::size_t features) { tally.preparedBuckets += features; }
    void scratch(std::size_t bytes) { tally.scratchBytes += bytes; }
    void operator()(const std::string& key) { tally.noteFeature(key.data(), key.size()); }
};

// The first min(cap, n) bytes of a token into key, lower-cased when asked.
inline void cutToken(std::string& key, const char* token, std::size_t n, std::size_t cap, bool lowerCase) {
    // clear and append take the plain copying path of the string; key keeps
    // its capacity from token to token.
    key.clear();
    key.append(token, n < cap ? n : cap);
    if (lowerCase) lowerInPlace(key);
}

// Every token, cut to cap bytes and lower-cased when asked (the extractors
// that emit words alone).
template <class Sink>
inline void cutWords(std::string_view text, const ByteTable& delimiters, std::size_t cap, bool lowerCase, Sink sink) {
    std::string word;
    word.reserve(cap);
    sink.prepare(text.size() / 8);
    forEachToken(text, delimiters, [&](const char* token, std::size_t n) {
        cutToken(word, token, n, cap, lowerCase);
        sink(word);
    });
}

// Words, short word pairs and prefixes (the two extractors that differ only
// in their delimiters). A pair joins the previous word, when it has at most
// 6 bytes, with the start of this one, so that it stays 5 to 8 bytes long.
template <class Sink>
inline void wordsPairsPrefixes(std::string_view text, const ByteTable& delimiters, std::size_t cap, Sink sink) {
    std::string word;
    std::string previous;
    std::string scratch;
    sink.prepare(text.size() / 4);
    word.reserve(cap);
    previous.reserve(cap);
    scratch.reserve(16);
    forEachToken(text, delimiters, [&](const char* token, std::size_t n) {
        cutToken(word, token, n, cap, true);
        sink(word);
        if (!previous.empty() && previous.size() <= 6) {
            std::size_t k = 7 - previous.size();
            if (word.size() < k) k = word.size();
            std::size_t length = previous.size() + 1 + k;
            if (length >= 5 && length <= cap) {
                scratch.assign(previous);
                scratch.push_back(' ');
                scratch.append(word, 0, k);
                sink(scratch);
            }
        }
        if (word.size() > 6) {
            scratch.assign(word, 0, 6);
            sink(scratch);
        }
        previous.swap(word);
    });
}

}  // namespace textscan
}  // namespace classifier
}  // namespace borvane
