#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "classifier/Classification.h"
#include "classifier/FeatureExtractor.h"
#include "classifier/KeywordCollector.h"
#include "classifier/MemoryMeter.h"
#include "classifier/TokenCounts.h"

namespace borvane {
namespace classifier {

class ClassifierImpl;

// One text and what classifiers made of it, kept for the next call on the
// same text: its features, extracted once for each feature extractor (the
// classifiers' and the keyword extractor's), and the classification and
// keywords that each classifier gave it in the state the classifier was in.
// A caller that names one text in many calls (a request of the server) so
// pays for the text's extraction once, and for its classification once per
// state of each classifier, instead of once per call.
//
// Results through it are those of the text itself, bit for bit: the kept
// features are the very maps a fresh extraction makes, and a kept result is
// handed out only to the classifier that made it while that classifier has
// not changed (any change, copy or exchange of state gives it a new state).
//
// The text is not copied: it must outlive this object, unchanged. Not
// copyable; one thread at a time (a classifier that several threads read may
// be used with it; it changes nothing in the classifier).
//
// A caller that counts its memory may give it a meter: while the text is
// cut into features, the meter hears, ahead of their growth, what the
// features take with what was made of the text before (memoryUse() and the
// extraction under way, about an eighth more at most), and may stop the
// extraction by refusing; once an extraction is whole, or has stopped, it
// hears memoryUse().
class TextFeatures {
public:
    // meter: not owned, may be null; must outlive this object.
    explicit TextFeatures(std::string_view text, MemoryMeter* meter = nullptr) : _text(text), _meter(meter) {}
    TextFeatures(const TextFeatures&) = delete;
    TextFeatures& operator=(const TextFeatures&) = delete;

    std::string_view text() const { return _text; }
    // About the bytes that what was made of the text takes (its extractions
    // and kept results), for a caller that counts its memory. Takes time
    // with the number of results, not of features. Classifier::memoryBound
    // tells, before a call, how much the call may add to it at most.
    uint64_t memoryUse() const;

private:
    friend class ClassifierImpl;

    // What one extractor found in the text.
    struct Extraction {
        // A feature-extractor version, or one of ClassifierImpl's keyword
        // extractor kinds.
        uint32_t extractor = 0;
        uint64_t maxTokenSize = 0;
        TokenCounts tokens;
        // The bytes that tokens takes, once it is whole.
        uint64_t bytes = 0;
    };
    // What one classifier, in one state, made of the text.
    struct Result {
        const ClassifierImpl* classifier = nullptr;
        uint64_t state = 0;
        std::unique_ptr<Classification> classification;
        // Collected into an empty collector with the limits it holds.
        std::unique_ptr<KeywordCollector> keywords;
    };

    // The extraction of extractor kind with that token cap, if it was made.
    const Extraction* extraction(uint32_t kind, uint64_t maxTokenSize) const;
    // The most bytes that an extraction that tally tells of adds to this
    // object, at its peak and once it is kept.
    static uint64_t extractionBound(const FeatureTally& tally);
    // The bytes of a kept classification of so many classes whose names
    // keep nameBytes outside their strings.
    static uint64_t classificationBytes(uint64_t classes, uint64_t nameBytes);
    // The bytes of a kept collector of at most so many keywords.
    static uint64_t keywordsBytes(uint64_t keywords);

    std::string_view _text;
    MemoryMeter* _meter;
    std::vector<std::unique_ptr<Extraction>> _extractions;
    std::vector<Result> _results;
};

}  // namespace classifier
}  // namespace borvane
