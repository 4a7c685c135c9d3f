#include "classifier/TextFeatures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "classifier/ClassifierException.h"
#include "classifier/ClassifierImpl.h"

using namespace borvane::classifier;

namespace {

// Latin-1, UTF-8, punctuation, repeated words and pairs: every extractor
// finds something, and the keyword extractor drops some of it.
const std::string CORPUS[] = {
    "Cheap pills! Buy now, cheap offer (limited). cheap CHEAP pills",
    "The weather is fine today, we walk to the park and back home",
    "Vi g\xe5r till parken idag, v\xe4" "dret \xe4r fint. caf\xc3\xa9 caf\xc3\xa9",
};
const std::string QUESTION = "cheap weather in the park, g\xe5r caf\xc3\xa9 pills? pills! Fine.";

ClassifierImpl trained(uint32_t version) {
    ClassifierImpl classifier(nullptr, version, 0.05);
    for (std::size_t i = 0; i < std::size(CORPUS); ++i) {
        classifier.addClass("class" + std::to_string(i));
        classifier.train("class" + std::to_string(i), CORPUS[i]);
    }
    classifier.compact();
    return classifier;
}

std::vector<char> dataOf(const ClassifierImpl& classifier) {
    std::vector<char> data;
    classifier.getTrainingData(data);
    return data;
}

// Equal bit for bit: the same classes and the very same doubles.
void expectIdentical(const Classification& expected, const Classification& actual) {
    EXPECT_EQ(0, std::memcmp(&expected.textCoverage, &actual.textCoverage, sizeof(double)));
    ASSERT_EQ(expected.getProbabilities().size(), actual.getProbabilities().size());
    for (const auto& [name, probability] : expected.getProbabilities()) {
        ASSERT_EQ(1u, actual.getProbabilities().count(name)) << name;
        EXPECT_EQ(0, std::memcmp(&probability, &actual.getProbabilities().at(name), sizeof(double))) << name;
    }
}

// The same keywords in the same order of the heap's array, the order the
// server writes them in.
void expectIdentical(const KeywordCollector& expected, const KeywordCollector& actual) {
    std::vector<std::string> want, got;
    for (const Keyword& k : expected.heap())
        want.push_back(std::string(k.text()) + "|" + k.className + "|" + std::to_string(k.probability) + "|" +
                       std::to_string(k.count));
    for (const Keyword& k : actual.heap())
        got.push_back(std::string(k.text()) + "|" + k.className + "|" + std::to_string(k.probability) + "|" +
                      std::to_string(k.count));
    EXPECT_EQ(want, got);
}

class TextFeaturesTest : public testing::TestWithParam<uint32_t> {};

// Every feature-extractor version: what goes through a TextFeatures equals
// what goes through the text, the first time and each time again.
TEST_P(TextFeaturesTest, ResultsEqualThoseOfTheTextBitForBitEveryTime) {
    const uint32_t version = GetParam();
    const ClassifierImpl classifier = trained(version);
    const Classification expected = classifier.classify(QUESTION);
    KeywordCollector expectedKeywords(30, 0.2);
    classifier.classifyKeywords(QUESTION, expectedKeywords);
    ASSERT_FALSE(expectedKeywords.empty());

    TextFeatures text(QUESTION);
    for (int time = 0; time < 3; ++time) {
        SCOPED_TRACE(time);
        Classification result;
        result.textCoverage = -1.0;
        classifier.classify(text, result);
        expectIdentical(expected, result);
        KeywordCollector keywords(30, 0.2);
        classifier.classifyKeywords(text, keywords);
        expectIdentical(expectedKeywords, keywords);
    }

    // Training and untraining change the classifiers alike.
    ClassifierImpl byText = trained(version);
    ClassifierImpl byFeatures = trained(version);
    byText.train("class1", QUESTION);
    byFeatures.train("class1", text);
    byText.untrain("class0", CORPUS[0]);
    TextFeatures first(CORPUS[0]);
    byFeatures.untrain("class0", first);
    byText.compact();
    byFeatures.compact();
    EXPECT_EQ(dataOf(byText), dataOf(byFeatures));
}

INSTANTIATE_TEST_SUITE_P(Versions, TextFeaturesTest, testing::Values(3u, 4u, 5u, 6u, 7u));

// A kept answer is never handed out for another classifier or another
// state of the same one, nor to a collector it was not made for.
TEST(TextFeatures, AnAnswerIsGivenAgainOnlyToTheSameClassifierInTheSameState) {
    TextFeatures text(QUESTION);
    ClassifierImpl classifier = trained(5);
    const auto check = [&](const ClassifierImpl& asked) {
        Classification result;
        asked.classify(text, result);
        expectIdentical(asked.classify(QUESTION), result);
        for (const double minimum : {0.2, 0.0, 0.5}) {
            KeywordCollector keywords(minimum == 0.5 ? 2 : 30, minimum);
            asked.classifyKeywords(text, keywords);
            KeywordCollector expected(minimum == 0.5 ? 2 : 30, minimum);
            asked.classifyKeywords(QUESTION, expected);
            expectIdentical(expected, keywords);
        }
    };
    const struct {
        const char* name;
        std::function<void(ClassifierImpl&)> change;
    } changes[] = {
        {"trained", [](ClassifierImpl& c) { c.train("class0", "weather weather park"); }},
        {"untrained", [](ClassifierImpl& c) { c.untrain("class1", CORPUS[1]); }},
        {"a class added", [](ClassifierImpl& c) { c.addClass("class9"); }},
        {"tokens trained", [](ClassifierImpl& c) { c.trainTokens("class2", TokenCounts{{"cheap", 9}}); }},
        {"swapped with another", [](ClassifierImpl& c) {
             ClassifierImpl other = trained(5);
             other.train("class2", "pills pills pills park");
             other.compact();
             c.swap(other);
         }},
        {"loaded", [](ClassifierImpl& c) {
             ClassifierImpl other = trained(7);
             c.setTrainingData(dataOf(other));
         }},
    };
    check(classifier);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.change(classifier);
        classifier.compact();
        check(classifier);
        // A copy answers for itself; the original's answers stay its own.
        const ClassifierImpl copy(classifier);
        check(copy);
        check(classifier);
    }

    // A collector that holds keywords already collects on top of them.
    KeywordCollector expected(30, 0.2);
    expected.offer(Keyword{"zz", 2, 0.99, 1, "other"});
    KeywordCollector keywords = expected;
    classifier.classifyKeywords(QUESTION, expected);
    classifier.classifyKeywords(text, keywords);
    expectIdentical(expected, keywords);
}

// The count limits hold for pre-extracted texts as for texts, and a refused
// training changes nothing.
TEST(TextFeatures, TrainingPast32BitsIsRefusedAndChangesNothing) {
    ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.addClass("big");
    classifier.trainTokens("big", TokenCounts{{"x", 4294967290u}});
    classifier.compact();
    const std::vector<char> before = dataOf(classifier);
    TextFeatures text("a b c d e f");
    EXPECT_THROW(classifier.train("big", text), ClassifierException);
    classifier.compact();
    EXPECT_EQ(before, dataOf(classifier));
    // Classifying goes on from the same features.
    Classification result;
    classifier.classify(text, result);
    expectIdentical(classifier.classify("a b c d e f"), result);
}

TEST(TextFeatures, FailuresAreThoseOfTheTextAndLeaveNothingKept) {
    TextFeatures text(QUESTION);
    ClassifierImpl empty(nullptr, 5, 0.05);
    Classification result;
    EXPECT_THROW(empty.classify(text, result), ClassifierException);
    KeywordCollector keywords(30, 0.0);
    EXPECT_THROW(empty.classifyKeywords(text, keywords), ClassifierException);
    EXPECT_THROW(empty.train("missing", text), ClassifierException);
    empty.addClass("only");
    empty.compact();
    empty.classify(text, result);
    expectIdentical(empty.classify(QUESTION), result);
}

}  // namespace

namespace {

// What a caller that counts its memory is told grows with what is kept: a
// text of a hundred times the distinct words takes about a hundred times as
// much once classified, each of its words a feature at least, and every
// further result kept adds to it.
TEST(TextFeatures, MemoryUseGrowsWithTheFeaturesAndResultsKept) {
    const ClassifierImpl classifier = trained(5);
    const auto words = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "w" + std::to_string(i) + " ";
        return text;
    };
    const std::string smallText = words(100);
    const std::string largeText = words(10000);
    TextFeatures small(smallText);
    TextFeatures large(largeText);
    const uint64_t empty = small.memoryUse();
    Classification result;
    classifier.classify(small, result);
    classifier.classify(large, result);
    EXPECT_GT(small.memoryUse(), empty);
    EXPECT_GT(large.memoryUse(), 50 * small.memoryUse());
    EXPECT_LT(large.memoryUse(), 200 * small.memoryUse());
    EXPECT_GT(large.memoryUse(), 10000 * sizeof(std::string));
    const uint64_t classified = large.memoryUse();
    KeywordCollector keywords(30, 0.0);
    classifier.classifyKeywords(large, keywords);
    EXPECT_GT(large.memoryUse(), classified);
}

}  // namespace
