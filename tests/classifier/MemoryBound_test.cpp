// What a classifier says a call may take, against what the call takes: the
// blocks that live at the call's peak, counted by this binary's replaced
// operator new (CountedAllocations.h), never pass the bound, whatever the
// shape of the text; for texts of distinct words the bound stays near what
// is taken, so that a caller that reserves it refuses little that fits.

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "classifier/ClassifierImpl.h"
#include "classifier/CountedAllocations.h"
#include "classifier/TextFeatures.h"

using namespace borvane::classifier;
using Call = Classifier::Call;

namespace {

constexpr std::size_t TEXT_BYTES = 1 << 20;
constexpr uint64_t KEYWORDS = 30;

// A word of letters for every number, of 4 to 14 letters.
std::string word(uint64_t n) {
    std::string out;
    const std::size_t length = 4 + n % 11;
    for (std::size_t i = 0; i < length; ++i, n /= 26) out += static_cast<char>('a' + (n + i * 7) % 26);
    return out;
}

// Texts of about TEXT_BYTES bytes in the shapes that make the most of an
// extractor's features per byte, or the fewest.
struct Shape {
    const char* name;
    std::string text;
};

std::vector<Shape> shapes() {
    std::string distinct, repeated, twoLetters, longWords, bytes;
    for (uint64_t n = 0; distinct.size() < TEXT_BYTES; ++n) distinct += word(n * 7919) + (n % 12 == 11 ? ". " : " ");
    while (repeated.size() < TEXT_BYTES) repeated += "rain ";
    for (uint64_t n = 0; twoLetters.size() < TEXT_BYTES; n += 7) {
        twoLetters += static_cast<char>('a' + n % 26);
        twoLetters += static_cast<char>('a' + n / 26 % 26);
        twoLetters += ' ';
    }
    for (uint64_t n = 0; longWords.size() < TEXT_BYTES; ++n) longWords += word(n) + word(n + 1) + word(n + 2) + " ";
    uint32_t state = 12345;
    while (bytes.size() < TEXT_BYTES) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 16);
    }
    // A short text is bounded by its length alone.
    const std::string shortTexts[] = {twoLetters.substr(0, 4096), bytes.substr(0, 4000), longWords.substr(0, 3000)};
    return {{"distinct words", distinct},
            {"one repeated word", repeated},
            {"two-letter words", twoLetters},
            {"long words", longWords},
            {"any bytes", bytes},
            {"empty", ""},
            {"a short text of two-letter words", shortTexts[0]},
            {"a short text of any bytes", shortTexts[1]},
            {"a short text of long words", shortTexts[2]}};
}

// A classifier of three classes with some words each.
ClassifierImpl trained(uint32_t version) {
    ClassifierImpl classifier(nullptr, version, 0.05);
    std::string base;
    for (uint64_t n = 0; n < 20000; ++n) base += word(n * 31) + " ";
    for (const char* name : {"weather", "sports", "markets"}) {
        classifier.addClass(name);
        classifier.train(name, base + name);
    }
    classifier.compact();
    return classifier;
}

// The most bytes that lived at once while run ran, beyond those that lived
// before it.
template <class Run>
uint64_t peakOf(Run run) {
    const uint64_t before = allocationtest::liveBytes();
    allocationtest::startPeak();
    run();
    return allocationtest::peakBytes() - before;
}

class MemoryBoundTest : public testing::TestWithParam<uint32_t> {};

// Every call on every shape: the bound holds the call's peak, and what the
// call leaves in the text's and the classifier's figures (and, for a
// train, in the training data) is within it too.
TEST_P(MemoryBoundTest, HoldsWhatEveryCallTakesForEveryShapeOfText) {
    const uint32_t version = GetParam();
    const ClassifierImpl base = trained(version);
    const std::vector<Shape> all = shapes();
    for (const Shape& shape : all) {
        SCOPED_TRACE(shape.name);
        const struct {
            const char* name;
            Call call;
        } calls[] = {{"classify", Call::CLASSIFY},
                     {"keywords", Call::CLASSIFY_KEYWORDS},
                     {"train", Call::TRAIN},
                     {"untrain", Call::UNTRAIN}};
        for (const auto& c : calls) {
            SCOPED_TRACE(c.name);
            ClassifierImpl classifier(base);
            TextFeatures text(shape.text);
            const uint64_t bound = classifier.memoryBound(text, c.call, KEYWORDS);
            const uint64_t textBefore = text.memoryUse();
            const uint64_t classifierBefore = classifier.memoryUse();
            const uint64_t dataBefore = classifier.trainingDataSize();
            const uint64_t peak = peakOf([&] {
                switch (c.call) {
                    case Call::CLASSIFY: {
                        Classification result;
                        classifier.classify(text, result);
                        break;
                    }
                    case Call::CLASSIFY_KEYWORDS: {
                        KeywordCollector keywords(KEYWORDS, 0.0);
                        classifier.classifyKeywords(text, keywords);
                        break;
                    }
                    case Call::TRAIN:
                        classifier.train("sports", text);
                        classifier.compact();
                        break;
                    case Call::UNTRAIN:
                        classifier.untrain("sports", text);
                        classifier.compact();
                        break;
                }
            });
            EXPECT_LE(peak, bound);
            const uint64_t counted = (text.memoryUse() - textBefore) +
                                     (classifier.memoryUse() > classifierBefore ? classifier.memoryUse() - classifierBefore : 0) +
                                     (classifier.trainingDataSize() - dataBefore);
            EXPECT_LE(counted, bound);
            if (&shape == &all.front()) {
                std::cout << "version " << version << ", " << shape.name << ", " << c.name << ": peak " << peak
                          << ", bound " << bound << "\n";
            }
        }
    }
}

// For a text of distinct words, the bound of a classification or a train
// is near what it takes: a caller that reserves it before the call refuses
// little that would have fitted.
TEST_P(MemoryBoundTest, IsNearWhatATextOfDistinctWordsTakes) {
    const uint32_t version = GetParam();
    const std::string text = shapes().front().text;
    {
        const ClassifierImpl classifier = trained(version);
        TextFeatures features(text);
        const uint64_t bound = classifier.memoryBound(features, Call::CLASSIFY, KEYWORDS);
        const uint64_t peak = peakOf([&] {
            Classification result;
            classifier.classify(features, result);
        });
        EXPECT_LE(bound, 2 * peak);
    }
    ClassifierImpl classifier = trained(version);
    TextFeatures features(text);
    const uint64_t bound = classifier.memoryBound(features, Call::TRAIN, KEYWORDS);
    const uint64_t peak = peakOf([&] {
        classifier.train("sports", features);
        classifier.compact();
    });
    EXPECT_LE(bound, 2 * peak);
}

// Once a text's features are kept, a further call bounds only what it adds.
TEST_P(MemoryBoundTest, IsSmallForFeaturesKeptAlready) {
    const ClassifierImpl classifier = trained(GetParam());
    const std::string text = shapes().front().text;
    TextFeatures features(text);
    const uint64_t first = classifier.memoryBound(features, Call::CLASSIFY, KEYWORDS);
    Classification result;
    classifier.classify(features, result);
    EXPECT_LT(classifier.memoryBound(features, Call::CLASSIFY, KEYWORDS), first / 100);
}

INSTANTIATE_TEST_SUITE_P(Versions, MemoryBoundTest, testing::Values(3u, 4u, 5u, 6u, 7u));

// A copy takes no more than the classifier's figure, and the training data
// is as long as it says.
TEST(MemoryBound, ACopyAndTheTrainingDataTakeWhatTheClassifierSays) {
    ClassifierImpl classifier = trained(5);
    classifier.train("weather", shapes().front().text);
    std::unique_ptr<Classifier> copy;
    const uint64_t peak = peakOf([&] { copy = classifier.clone(); });
    EXPECT_LE(peak, classifier.memoryUse());
    EXPECT_GE(peak, classifier.memoryUse() / 2);
    classifier.compact();
    std::vector<char> data;
    classifier.getTrainingData(data);
    EXPECT_EQ(data.size(), classifier.trainingDataSize());
}

}  // namespace
