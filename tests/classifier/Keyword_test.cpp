/*
 * Tests how KeywordExtractor splits text into counted tokens, and how KeywordCollector keeps the
 * most probable keywords in a heap whose top is the least probable one kept. The extractor cases
 * cover separators, dropped words, lowering and the cut at the token cap. The collector cases
 * cover capacity, the strict comparison with the top, and the order in which the heap array pops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/CapturedAssertions.h"
#include "classifier/KeywordCollector.h"
#include "classifier/KeywordExtractor.h"

using namespace borvane::classifier;

namespace {

// Extracts text into TokenCounts and copies the result into an ordered map, so cases compare
// whatever order TokenCounts uses; cap is the longest token kept.
std::map<std::string, uint32_t> words(const std::string& text, bool lowerCase, uint64_t cap = 30) {
    TokenCounts counts;
    KeywordExtractor(cap, lowerCase).extract(text, counts);
    return std::map<std::string, uint32_t>(counts.begin(), counts.end());
}

// Only the probability varies; the other fields are fixed.
Keyword keyword(double probability) { return Keyword{"w", 1, probability, 1, "c"}; }

// Pops until empty; top is the least probable keyword kept, so the result rises in probability.
std::vector<double> drain(KeywordCollector& collector) {
    std::vector<double> out;
    while (!collector.empty()) {
        out.push_back(collector.top().probability);
        collector.pop();
    }
    return out;
}

}  // namespace

TEST(KeywordExtractor, SplitsDropsLowersAndCuts) {
    using Words = std::map<std::string, uint32_t>;
    struct Case {
        const char* text;
        bool lowerCase;
        Words expected;
    } cases[] = {
        {"one,two;three", true, {{"one", 1}, {"two", 1}, {"three", 1}}},
        {"one-two", true, {{"one-two", 1}}},
        {"a b\nc\rd\te,f.g!h?i:j;k\"l", false,
         {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}, {"g", 1}, {"h", 1}, {"i", 1}, {"j", 1},
          {"k", 1}, {"l", 1}}},
        {"Tom's a<b rock&roll don't x>y dont", true, {{"dont", 1}}},
        {"bell\x07 ok \x1f" "x del\x7f \xe9t\xe9", true, {{"ok", 1}, {"del\x7f", 1}, {"\xe9t\xe9", 1}}},
        {"Apple apple", true, {{"apple", 2}}},
        {"Apple apple", false, {{"Apple", 1}, {"apple", 1}}},
        {"(word) end.", true, {{"(word)", 1}, {"end", 1}}},
    };
    // Words holding an apostrophe, <, > or & are dropped whole, as are words with a byte below
    // 0x20, while 0x7f and bytes above 0x7f stay; a trailing period is cut, but parentheses stay.
    for (const Case& c : cases) EXPECT_EQ(c.expected, words(c.text, c.lowerCase)) << c.text;
    // Forty 'Z's are lowered and cut to the 30-byte cap rather than dropped.
    EXPECT_EQ((Words{{std::string(30, 'z'), 1}}), words(std::string(40, 'Z'), true));
    EXPECT_EQ((Words{{"abc", 1}}), words("abcdef", false, 3));
}

TEST(KeywordCollector, KeepsTheMostProbable) {
    // Capacity 2, with 0.1 as the least probability offered.
    KeywordCollector collector(2, 0.1);
    for (double p : {0.5, 0.7, 0.6}) collector.offer(keyword(p));
    EXPECT_EQ(2u, collector.size());
    EXPECT_DOUBLE_EQ(0.6, collector.top().probability);
    collector.offer(keyword(0.6));  // not strictly above the top
    collector.offer(keyword(0.2));
    EXPECT_EQ((std::vector<double>{0.6, 0.7}), drain(collector));

    // With a capacity of 0, nothing is kept.
    KeywordCollector none(0, 0.0);
    none.offer(keyword(0.9));
    EXPECT_TRUE(none.empty());
}

TEST(KeywordCollector, HeapArrayPopsLeastProbableFirst) {
    KeywordCollector collector(10, 0.0);
    for (double p : {0.3, 0.9, 0.1, 0.5, 0.7}) collector.offer(keyword(p));
    std::vector<Keyword> heap(collector.heap().begin(), collector.heap().end());
    std::vector<double> popped;
    for (std::size_t end = heap.size(); end > 0; --end) {
        // popKeywordHeap moves the least probable keyword of [begin, end) to end - 1, so shrinking
        // end each time reads them in increasing probability.
        popKeywordHeap(heap.data(), heap.data() + end);
        popped.push_back(heap[end - 1].probability);
    }
    EXPECT_EQ((std::vector<double>{0.1, 0.3, 0.5, 0.7, 0.9}), popped);
}

TEST(KeywordExtractorDeathTest, ACapOfZeroIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A cap of 0 is rejected by an assertion in the constructor.
    EXPECT_ASSERTION(KeywordExtractor(0, true), "Setting the maxTokenSize to 0 makes no sense.");
}
