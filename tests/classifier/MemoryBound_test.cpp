// What a classifier says a call may take, against what the call takes: the
// blocks that live at the call's peak, counted by this binary's replaced
// operator new (CountedAllocations.h), never pass the bound, whatever the
// shape of the text; for texts of distinct words the bound stays near what
// is taken, so that a caller that reserves it refuses little that fits.
// With the text's features extracted first, their meter told of them as
// they grow, the bound of the call itself is near what it takes for every
// shape of text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "classifier/ClassifierImpl.h"
#include "classifier/CountedAllocations.h"
#include "classifier/MemoryMeter.h"
#include "classifier/TextFeatures.h"
#include "support/NaturalText.h"
#include "support/Sanitizers.h"

using namespace borvane::classifier;
using Call = Classifier::Call;

namespace {

// What the bounds are checked against hardly depends on the size: the
// sanitizers' slower allocators get smaller texts.
constexpr std::size_t TEXT_BYTES = QUARVEL_SANITIZED ? 1 << 17 : 1 << 20;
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

// About bytes bytes of distinct words, in sentences.
std::string distinctWords(std::size_t bytes) {
    std::string text;
    for (uint64_t n = 0; text.size() < bytes; ++n) text += word(n * 7919) + (n % 12 == 11 ? ". " : " ");
    return text;
}

std::vector<Shape> shapes() {
    const std::string distinct = distinctWords(TEXT_BYTES);
    std::string repeated, twoLetters, longWords, bytes;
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
            {"English-like text", testsupport::englishLikeText(TEXT_BYTES)},
            {"CJK words", testsupport::cjkText(TEXT_BYTES)},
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

// What one call took: the most bytes that lived at once beyond those before
// it, and what it added to the text's and the classifier's figures and to
// the training data.
struct Taken {
    uint64_t peak = 0;
    uint64_t counted = 0;
    // Of counted: what the training data grew by.
    uint64_t data = 0;
};

Taken run(ClassifierImpl& classifier, TextFeatures& text, Call call) {
    const uint64_t textBefore = text.memoryUse();
    const uint64_t classifierBefore = classifier.memoryUse();
    const uint64_t dataBefore = classifier.trainingDataSize();
    Taken taken;
    taken.peak = peakOf([&] {
        switch (call) {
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
    const auto growth = [](uint64_t before, uint64_t after) { return after > before ? after - before : 0; };
    taken.data = growth(dataBefore, classifier.trainingDataSize());
    taken.counted = growth(textBefore, text.memoryUse()) + growth(classifierBefore, classifier.memoryUse()) + taken.data;
    return taken;
}

const struct {
    const char* name;
    Call call;
} CALLS[] = {{"classify", Call::CLASSIFY},
             {"keywords", Call::CLASSIFY_KEYWORDS},
             {"train", Call::TRAIN},
             {"untrain", Call::UNTRAIN}};

// A meter that keeps what it is told, and refuses more than limit.
class RecordingMeter final : public MemoryMeter {
public:
    explicit RecordingMeter(uint64_t limit = UINT64_MAX) : _limit(limit) {}
    void hold(uint64_t bytes) override {
        if (bytes > _limit && bytes > _last) throw std::bad_alloc();
        _last = bytes;
        _most = std::max(_most, bytes);
        ++_told;
    }
    uint64_t last() const { return _last; }
    uint64_t most() const { return _most; }
    uint64_t told() const { return _told; }

private:
    const uint64_t _limit;
    uint64_t _last = 0;
    uint64_t _most = 0;
    uint64_t _told = 0;
};

class MemoryBoundTest : public testing::TestWithParam<uint32_t> {};

// Every call on every shape: the bound holds the call's peak, and what the
// call leaves in the text's and the classifier's figures (and, for a
// train, in the training data) is within it too; so does the bound of the
// call alone once the text's features are extracted.
TEST_P(MemoryBoundTest, HoldsWhatEveryCallTakesForEveryShapeOfText) {
    const uint32_t version = GetParam();
    const ClassifierImpl base = trained(version);
    const std::vector<Shape> all = shapes();
    for (const Shape& shape : all) {
        SCOPED_TRACE(shape.name);
        for (const auto& c : CALLS) {
            SCOPED_TRACE(c.name);
            for (const bool extractedFirst : {false, true}) {
                SCOPED_TRACE(extractedFirst ? "features extracted first" : "from the text");
                ClassifierImpl classifier(base);
                TextFeatures text(shape.text);
                if (extractedFirst) classifier.extractFeatures(text, c.call);
                const uint64_t bound = classifier.memoryBound(text, c.call, KEYWORDS);
                const Taken taken = run(classifier, text, c.call);
                EXPECT_LE(taken.peak, bound);
                EXPECT_LE(taken.counted, bound);
                if (&shape == &all.front() && !extractedFirst) {
                    std::cout << "version " << version << ", " << shape.name << ", " << c.name << ": peak "
                              << taken.peak << ", bound " << bound << "\n";
                }
            }
        }
    }
}

// While a text is cut into features, its meter hears ahead of them what
// they take: never less than what lives at the extraction's peak, at most
// an eighth and a step more, a few dozen times at most; once they are whole,
// exactly the text's figure. Every shape, for the classifier's features and
// for the keywords' words.
TEST_P(MemoryBoundTest, AMeterHearsWhatAnExtractionTakesAheadOfIt) {
    const ClassifierImpl classifier = trained(GetParam());
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        for (const Call call : {Call::CLASSIFY, Call::CLASSIFY_KEYWORDS}) {
            SCOPED_TRACE(call == Call::CLASSIFY ? "features" : "keywords");
            RecordingMeter meter;
            TextFeatures text(shape.text, &meter);
            const uint64_t peak = peakOf([&] { classifier.extractFeatures(text, call); });
            EXPECT_LE(peak, meter.most());
            EXPECT_LE(meter.most(), peak + peak / 8 + MeteredBytes::STEP + 8192);
            EXPECT_LE(meter.told(), 64u);
            EXPECT_EQ(text.memoryUse(), meter.last());
            // Kept: a second extraction tells nothing.
            const uint64_t told = meter.told();
            classifier.extractFeatures(text, call);
            EXPECT_EQ(told, meter.told());
        }
    }
}

// A meter that refuses stops the extraction before it takes more than it
// allowed: the extraction fails as memory running out, nothing of it is
// kept, and the meter hears the text's figure as it was.
TEST_P(MemoryBoundTest, AMeterThatRefusesStopsTheExtractionAndNothingIsKept) {
    const ClassifierImpl classifier = trained(GetParam());
    const std::string text = shapes().front().text;
    uint64_t whole = 0;
    {
        RecordingMeter meter;
        TextFeatures features(text, &meter);
        classifier.extractFeatures(features, Call::CLASSIFY);
        whole = meter.most();
    }
    const uint64_t limit = whole / 2;
    RecordingMeter meter(limit);
    TextFeatures features(text, &meter);
    const uint64_t before = features.memoryUse();
    const uint64_t live = allocationtest::liveBytes();
    const uint64_t peak = peakOf([&] { EXPECT_THROW(classifier.extractFeatures(features, Call::CLASSIFY), std::bad_alloc); });
    EXPECT_LE(peak, limit);
    EXPECT_EQ(before, features.memoryUse());
    EXPECT_EQ(before, meter.last());
    EXPECT_EQ(live, allocationtest::liveBytes());
}

// Once the features are extracted, the bound of a call that adds to the
// classifier or its results is near what it takes, whatever the shape of the
// text: a caller that extracts first (with a meter) and then reserves the
// bound refuses little that would fit. (An untrain is bounded by the
// compaction of the classifier's largest lane, whatever the text.)
TEST_P(MemoryBoundTest, IsNearWhatTheCallTakesOnceTheFeaturesAreExtracted) {
    const ClassifierImpl base = trained(GetParam());
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        for (const auto& c : CALLS) {
            if (c.call == Call::UNTRAIN) continue;
            SCOPED_TRACE(c.name);
            ClassifierImpl classifier(base);
            TextFeatures text(shape.text);
            classifier.extractFeatures(text, c.call);
            const uint64_t bound = classifier.memoryBound(text, c.call, KEYWORDS);
            const Taken taken = run(classifier, text, c.call);
            EXPECT_LE(bound, 2 * std::max(taken.peak + taken.data, taken.counted) + 64 * 1024)
                << "peak " << taken.peak << ", counted " << taken.counted;
        }
    }
}

// For a text of distinct words, the bound of a classification or a train
// is near what it takes: a caller that reserves it before the call refuses
// little that would have fitted. (For grams a text of a megabyte at least:
// in a shorter one, fewer of its grams repeat than the bound can see.)
TEST_P(MemoryBoundTest, IsNearWhatATextOfDistinctWordsTakes) {
    const uint32_t version = GetParam();
    const std::string text = distinctWords(1 << 20);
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
