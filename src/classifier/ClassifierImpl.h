#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classifier/Callback.h"
#include "classifier/CallbackFactory.h"
#include "classifier/Classifier.h"
#include "classifier/FeatureExtractor.h"
#include "classifier/KeywordExtractor.h"
#include "classifier/TextFeatures.h"
#include "classifier/TokenCounts.h"
#include "classifier/storage/FeatureSet.h"

namespace borvane {
namespace classifier {

// The classifier: a feature extractor of one version (3 to 7), the smoothing
// constant alpha, the learned counts (FeatureSet) and the callback through
// which internal failures are reported. See Classifier for the contract.
class ClassifierImpl final : public Classifier {
public:
    // The version of the training data this classifier writes.
    static constexpr uint32_t DATA_VERSION = 5;

    // callbacks may be null: a default callback then prints the report and
    // ends the program. Throws ClassifierException for a feature-extractor
    // version outside 3 to 7.
    ClassifierImpl(CallbackFactory* callbacks, uint32_t featureExtractorVersion, double alpha);
    ClassifierImpl(const ClassifierImpl& other);
    ClassifierImpl& operator=(const ClassifierImpl&) = delete;
    ~ClassifierImpl() override;

    void swap(Classifier& other) override;
    std::unique_ptr<Classifier> clone() const override;

    bool classExists(const std::string& className) const override;
    void addClass(const std::string& className) override;
    void removeClass(const std::string& className) override;

    void train(const std::string& className, std::string_view text) override;
    void untrain(const std::string& className, std::string_view text) override;
    void train(const std::string& className, TextFeatures& text) override;
    void untrain(const std::string& className, TextFeatures& text) override;
    void compact() override;

    using Classifier::classify;
    void classify(std::string_view text, Classification& result) const override;
    void classifyKeywords(std::string_view text, KeywordCollector& keywords) const override;
    void classify(TextFeatures& text, Classification& result) const override;
    void classifyKeywords(TextFeatures& text, KeywordCollector& keywords) const override;

    std::vector<ClassInformation> getInformation() const override;

    uint64_t memoryBound(const TextFeatures& text, Call call, uint64_t maxKeywords) const override;
    void extractFeatures(TextFeatures& text, Call call) const override;
    uint64_t memoryUse() const override;
    uint64_t trainingDataSize() const override;

    void getTrainingData(std::vector<char>& out) const override;
    void setTrainingData(const std::vector<char>& data) override;

    // Token-level forms for callers that keep the features of their texts.
    // trainTokens throws ClassifierException (FeatureSet::countOverflow) when
    // the class's total count or number of features would pass 32 bits, and
    // leaves the classifier as it was then and when memory runs out;
    // untrainTokens keeps what it removed before.
    void trainTokens(const std::string& className, const TokenCounts& tokens);
    void untrainTokens(const std::string& className, const TokenCounts& tokens);
    // The classification core (see ClassificationKernel): fills result, and
    // offers keywords to keywords when its maximum is above 0. Every lane
    // must be compact and every feature shorter than 32 bytes. Throws
    // ClassifierException when there is no class.
    void classifyTokens(const TokenCounts& tokens, Classification& result, KeywordCollector& keywords) const;
    // The same without keywords.
    void classifyTokens(const TokenCounts& tokens, Classification& result) const;

    // Reports a probability that is not finite or not in [0, 1] through
    // callback, as classification does; the caller keeps the value.
    static void checkProbability(Callback& callback, double probability);

    // Adds the classes of other that this classifier lacks (in other's
    // class order), then every row of other to the class of the same name:
    // counts of a feature both hold add up. other must be compact; this one
    // is left uncompacted. Throws ClassifierException, and changes nothing,
    // when a 65536th class would be needed or a class's total count or
    // number of features would pass 32 bits; memory running out changes
    // nothing either.
    void merge(const ClassifierImpl& other);

    // Whether alpha can smooth a classification: a finite number of 0 or
    // above (0 leaves the counts unsmoothed: a class without a feature of the
    // text scores minus infinity and gets the probability 0). Loading
    // refuses data with any other smoothing value.
    static bool isValidAlpha(double alpha);

    uint32_t dataVersion() const { return _dataVersion; }
    uint32_t featureExtractorVersion() const { return _featureExtractorVersion; }
    double alpha() const { return _alpha; }
    const FeatureExtractor& featureExtractor() const { return *_extractor; }
    const storage::FeatureSet& featureSet() const { return _storage; }

private:
    // Gives the classifier a state that no classifier had before: every
    // change of its content calls it first.
    void changed();
    // The keyword extractor of this classifier, as classifyKeywords uses it.
    KeywordExtractor keywordExtractor() const;
    // The kind of extraction that classifyKeywords keeps in a TextFeatures.
    uint32_t keywordKind() const;
    // The features of text for extractor (kind: the feature-extractor version
    // of _extractor, or a keyword extractor kind), extracted on first use.
    static const TokenCounts& featuresOf(TextFeatures& text, uint32_t kind, const FeatureExtractor& extractor);
    // What this classifier in its present state made of text so far.
    TextFeatures::Result& resultOf(TextFeatures& text) const;
    // The keyword pass over the words of a text.
    void classifyWords(const TokenCounts& words, KeywordCollector& keywords) const;

    // Reports a failed internal check through the callback and goes on.
    void check(bool condition, const char* description, const char* file, uint32_t line) const;
    static void check(Callback& callback, bool condition, const char* description, const char* file, uint32_t line);
    // Reads the rest of version-5 data whose version the reader has passed.
    void parseTrainingData(util::database::DataView& reader);

    std::unique_ptr<Callback> _callback;
    uint32_t _dataVersion;
    uint32_t _featureExtractorVersion;
    double _alpha;
    std::unique_ptr<FeatureExtractor> _extractor;
    storage::FeatureSet _storage;
    // Unique over all classifiers and all their states (see changed()).
    uint64_t _state;
};

}  // namespace classifier
}  // namespace borvane
