#pragma once

// Writes classifier data of versions 3 and 4 for tests: every class as its
// name and a token distribution block. Written here byte by byte, apart from
// the library's reader of that data, so tests of the conversion compare
// against an independent writer.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classifier/FeatureExtractor.h"
#include "classifier/TokenCounts.h"
#include "foundation/util/database/DatabaseWriter.h"

namespace legacy {

// Tokens in the order of the old lanes: by length, then as unsigned bytes.
struct TokenOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};
using Tokens = std::map<std::string, uint32_t, TokenOrder>;

struct TextClass {
    std::string name;
    std::vector<std::string> texts;
};

inline void put(std::vector<char>& out, uint32_t value) {
    util::database::writePrimitive(std::back_inserter(out), value);
}

inline void putBytes(std::vector<char>& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

inline void appendHeader(std::vector<char>& out, uint32_t version, uint32_t classCount) {
    put(out, version);
    put(out, classCount);
}

inline void appendName(std::vector<char>& out, const std::string& name) {
    put(out, static_cast<uint32_t>(name.size()));
    putBytes(out, name);
}

// A token distribution block with lanes 0 to laneCount - 1 (at least one
// past the longest token; 31 lanes as the old classifiers wrote them).
inline void appendDistribution(std::vector<char>& out, const Tokens& tokens, uint32_t laneCount = 31) {
    for (const auto& token : tokens) {
        if (token.first.size() >= laneCount) laneCount = static_cast<uint32_t>(token.first.size()) + 1;
    }
    put(out, laneCount);
    auto token = tokens.begin();
    for (uint32_t length = 0; length < laneCount; ++length) {
        std::vector<char> chunks;
        for (; token != tokens.end() && token->first.size() == length; ++token) {
            putBytes(chunks, token->first);
            put(chunks, token->second);
        }
        put(out, static_cast<uint32_t>(chunks.size()));
        out.insert(out.end(), chunks.begin(), chunks.end());
    }
}

inline std::vector<char> legacyData(uint32_t version, const std::vector<std::pair<std::string, Tokens>>& classes) {
    std::vector<char> out;
    appendHeader(out, version, static_cast<uint32_t>(classes.size()));
    for (const auto& c : classes) {
        appendName(out, c.first);
        appendDistribution(out, c.second);
    }
    return out;
}

// Old data as a classifier of that version would have stored these texts:
// each cut into tokens by the extractor of the version (3 or 4).
inline std::vector<char> legacyDataFromTexts(uint32_t version, const std::vector<TextClass>& classes) {
    const auto extractor = borvane::classifier::createFeatureExtractor(version);
    std::vector<std::pair<std::string, Tokens>> tokenClasses;
    for (const TextClass& c : classes) {
        borvane::classifier::TokenCounts counts;
        for (const std::string& text : c.texts) extractor->extract(text, counts);
        tokenClasses.emplace_back(c.name, Tokens(counts.begin(), counts.end()));
    }
    return legacyData(version, tokenClasses);
}

}  // namespace legacy
