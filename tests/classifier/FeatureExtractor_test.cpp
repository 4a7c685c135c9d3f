/*
 * Checks the feature extractors that createFeatureExtractor makes for data versions 3 to 7 against
 * worked texts, ASCII-only case folding, empty input, adding into an existing map and rejected
 * versions. Each extraction goes through extract, which copies the TokenCounts into an ordered map
 * so results compare regardless of order.
 */
#include "classifier/FeatureExtractor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "classifier/ClassifierException.h"

using namespace borvane::classifier;

namespace {

using Features = std::map<std::string, uint32_t>;

// A fresh TokenCounts per call, so each example's features stand alone.
Features extract(uint32_t version, const std::string& text) {
    TokenCounts counts;
    createFeatureExtractor(version)->extract(text, counts);
    return Features(counts.begin(), counts.end());
}

struct Example {
    uint32_t version;
    std::string text;
    Features features;
};

}  // namespace

TEST(FeatureExtractor, WorkedResults) {
    const std::string fortyLetters(40, 'q');
    const std::string thirty(30, 'q');
    // The maps trace each version: 3 splits on spaces only and keeps case and tabs; in version 4,
    // 'abcdef ghijklm' gives its pair cut to 8 bytes, 'abcdef g', and a 6-byte prefix only for the
    // 7-letter word; 5 also splits on '.', so 'end.Start' gives 'end', 'start' and 'end star'; 6
    // lowercases and counts repeats with no pairs; 7 gives 4-byte windows, where '--' becomes one
    // space.
    const Example examples[] = {
        {3, "Hello  World", {{"Hello", 1}, {"World", 1}}},
        {3, "a\tb\nc d", {{"a\tb\nc", 1}, {"d", 1}}},
        {4, "The cat sat", {{"the", 1}, {"cat", 1}, {"the cat", 1}, {"sat", 1}, {"cat sat", 1}}},
        {4, "abcdef ghijklm", {{"abcdef", 1}, {"ghijklm", 1}, {"abcdef g", 1}, {"ghijkl", 1}}},
        {4, "abcdefg xyz", {{"abcdefg", 1}, {"abcdef", 1}, {"xyz", 1}}},
        {4, "a b c", {{"a", 1}, {"b", 1}, {"c", 1}}},
        {4, "ab cd", {{"ab", 1}, {"cd", 1}, {"ab cd", 1}}},
        {4, "end.Start", {{"end.start", 1}, {"end.st", 1}}},
        {5, "end.Start", {{"end", 1}, {"start", 1}, {"end star", 1}}},
        {5, "(a)!b/c.d", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}},
        {6, "The cat, the CAT", {{"the", 2}, {"cat,", 1}, {"cat", 1}}},
        {6, "a a a", {{"a", 3}}},
        {7, "Hello, World!",
         {{"hell", 1}, {"ello", 1}, {"llo ", 1}, {"lo w", 1}, {"o wo", 1}, {" wor", 1}, {"worl", 1}, {"orld", 1}}},
        {7, "it's", {}},
        {7, "abcde", {{"abcd", 1}}},
        {7, "1abc", {}},
        {7, "ab--cd", {{"ab c", 1}}},
        {7, "AB\xc3\xa9" "CD", {{"ab\xc3\xa9", 1}, {"b\xc3\xa9" "c", 1}}},
        // Cut to 30 bytes; V4 also keeps the 6-byte prefix, and the long word
        // suppresses the next pair.
        {3, fortyLetters, {{thirty, 1}}},
        {4, fortyLetters + " x", {{thirty, 1}, {"qqqqqq", 1}, {"x", 1}}},
        {6, fortyLetters, {{thirty, 1}}},
    };
    for (const Example& example : examples) {
        EXPECT_EQ(example.features, extract(example.version, example.text))
            << "version " << example.version << " text '" << example.text << "'";
    }
}

// Version 3 keeps case; versions 4 to 6 fold the ASCII letters but pass the two high bytes through
// unchanged.
TEST(FeatureExtractor, CaseFoldingIsAsciiOnly) {
    const std::string text = "AbC \xc4\xd6";
    EXPECT_EQ((Features{{"AbC", 1}, {"\xc4\xd6", 1}}), extract(3, text));
    for (uint32_t version : {4u, 5u, 6u}) {
        Features features = extract(version, text);
        EXPECT_EQ(1u, features.count("abc")) << version;
        EXPECT_EQ(1u, features.count("\xc4\xd6")) << version;
    }
}

TEST(FeatureExtractor, EmptyAndDelimiterOnlyTextsGiveNothing) {
    const char* texts[] = {"", "   ", "\t\n\r ", "!()./ "};
    for (uint32_t version = 3; version <= 7; ++version) {
        EXPECT_TRUE(extract(version, "").empty()) << version;
        for (const char* text : texts) {
            // Version 3 splits only on spaces, so tabs, newlines or punctuation would form a
            // token.
            if (version == 3 && std::string(text).find_first_not_of(' ') != std::string::npos) continue;
            // Version 4 does not split on these punctuation marks, so they would form a token.
            if (version == 4 && std::string(text).find_first_of("!()./") != std::string::npos) continue;
            EXPECT_TRUE(extract(version, text).empty()) << version << " '" << text << "'";
        }
    }
}

// extract adds to counts already in the map rather than clearing it: 'cat' goes from 2 to 3 and
// 'other' stays.
TEST(FeatureExtractor, AddsToWhatTheMapHolds) {
    TokenCounts counts{{"cat", 2}, {"other", 1}};
    createFeatureExtractor(6)->extract("cat dog", counts);
    EXPECT_EQ((Features{{"cat", 3}, {"dog", 1}, {"other", 1}}), Features(counts.begin(), counts.end()));
}

TEST(FeatureExtractor, FactoryVersions) {
    for (uint32_t version = 3; version <= 7; ++version) EXPECT_EQ(30u, createFeatureExtractor(version)->maxTokenSize());
    // Versions outside 3 to 7, including one near the top of the range, throw ClassifierException
    // naming the version.
    for (uint32_t version : {0u, 2u, 8u, 4000000000u}) {
        try {
            createFeatureExtractor(version);
            FAIL() << version;
        } catch (const ClassifierException& error) {
            EXPECT_EQ("Unrecognized data version for feature extractor " + std::to_string(version), error.what());
        }
    }
}
