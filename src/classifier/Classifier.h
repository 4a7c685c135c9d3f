#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classifier/ClassInformation.h"
#include "classifier/Classification.h"
#include "classifier/KeywordCollector.h"

namespace borvane {
namespace classifier {

class TextFeatures;

// A text classifier: named classes trained with texts, probabilities per
// class for a text, keywords and statistics, and its whole state as bytes
// (the content of a classifier file). ClassifierImpl is its implementation.
//
// Bad inputs throw ClassifierException; a failed call has changed nothing
// unless said otherwise. Out of memory propagates as std::bad_alloc.
//
// Training and untraining may leave the classifier uncompacted; call
// compact() before classify, classifyKeywords, removeClass and
// getTrainingData (reading an uncompacted classifier is an assertion).
//
// No lock: the const calls may run on several threads at once on a compact
// classifier that nobody changes; every other call needs exclusive use.
class Classifier {
public:
    virtual ~Classifier() = default;

    // Exchanges the whole state with other, which must be a ClassifierImpl.
    virtual void swap(Classifier& other) = 0;
    virtual std::unique_ptr<Classifier> clone() const = 0;

    virtual bool classExists(const std::string& className) const = 0;
    virtual void addClass(const std::string& className) = 0;
    virtual void removeClass(const std::string& className) = 0;

    virtual void train(const std::string& className, std::string_view text) = 0;
    virtual void untrain(const std::string& className, std::string_view text) = 0;
    virtual void compact() = 0;

    // Fills result with a probability per class and the text coverage.
    // Throws when there are no classes.
    virtual void classify(std::string_view text, Classification& result) const = 0;
    // The same into a new result whose text coverage starts at -1.0.
    Classification classify(std::string_view text) const {
        Classification result;
        result.textCoverage = -1.0;
        classify(text, result);
        return result;
    }
    // Offers each known word of the text, with the class it favours most, to
    // keywords. The keywords point into this classifier.
    virtual void classifyKeywords(std::string_view text, KeywordCollector& keywords) const = 0;

    // The same four calls for a text whose features, and what classifiers
    // made of it, are kept in text (see TextFeatures): each extracts the text
    // at most once per extractor, and a classification or keyword call that
    // this classifier already answered in its present state gives its
    // answer again. The results, and the errors of training (the 32-bit
    // count limits among them), are those of the text itself.
    virtual void train(const std::string& className, TextFeatures& text) = 0;
    virtual void untrain(const std::string& className, TextFeatures& text) = 0;
    virtual void classify(TextFeatures& text, Classification& result) const = 0;
    virtual void classifyKeywords(TextFeatures& text, KeywordCollector& keywords) const = 0;

    // One record per class, in class-index order.
    virtual std::vector<ClassInformation> getInformation() const = 0;

    // For a caller that counts its memory and reserves it before it is
    // taken. The calls on a TextFeatures that memoryBound bounds.
    enum class Call { CLASSIFY, CLASSIFY_KEYWORDS, TRAIN, UNTRAIN };
    // The most bytes that call on text adds, at its peak, to what text and
    // this classifier take of the heap (TextFeatures::memoryUse(),
    // memoryUse()), the features it extracts among them, and to what the
    // caller's result takes, and for TRAIN also to trainingDataSize(); the
    // call is followed by compact() for TRAIN and UNTRAIN, and
    // CLASSIFY_KEYWORDS is given a collector of at most maxKeywords. A
    // bound, so it holds for any text: it counts every feature the text
    // could give, and so may be many times what a text of a few words
    // repeated takes. Takes a pass over the text when its features for this
    // call are not kept yet (no memory that grows with it), else a pass over
    // them for TRAIN.
    virtual uint64_t memoryBound(const TextFeatures& text, Call call, uint64_t maxKeywords) const = 0;
    // Cuts text into the features that call uses, unless they are kept
    // already: the text's meter hears of them as they grow (TextFeatures),
    // and memoryBound afterwards bounds only what the call adds to them, close
    // to what it takes. Only running out of memory, or the meter's refusal,
    // stops it; nothing of an extraction that stopped is kept.
    virtual void extractFeatures(TextFeatures& text, Call call) const = 0;
    // About the bytes that the classifier takes of the heap (what clone()
    // takes at most).
    virtual uint64_t memoryUse() const = 0;
    // The bytes that getTrainingData writes.
    virtual uint64_t trainingDataSize() const = 0;

    // Replaces out by the training data.
    virtual void getTrainingData(std::vector<char>& out) const = 0;
    // Loads training data. Damaged data (cut short, rows or totals that do
    // not agree, a smoothing value that is not a finite number of 0 or above, bytes
    // after the last lane block) is refused as corrupt. On failure the
    // classifier is left without classes and features (ClassifierException
    // names the fault).
    virtual void setTrainingData(const std::vector<char>& data) = 0;
};

}  // namespace classifier
}  // namespace borvane
