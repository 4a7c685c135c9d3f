#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "classifier/TokenCounts.h"
#include "corpustool/ConfusionMatrix.h"
#include "corpustool/TestCallback.h"

namespace borvane {
namespace classifier {

class ClassifierImpl;
class Classification;
class Corpus;
struct Document;
struct ToolContext;

// Per class name, the features of each of its documents in the class's
// document order.
using FeatureCache = std::map<std::string, std::vector<TokenCounts>>;

// One classified document.
struct TestResult {
    std::string path;
    double textCoverage = 0.0;
    std::map<std::string, double> probabilities;
    std::string referenceClass;
    uint64_t textLength = 0;
};

// The evaluation of all recorded results at one cutoff.
struct CutoffResult {
    ConfusionMatrix matrix;
    double cutoff = 0.0;
    double meanClassificationTime = 0.0;
    double meanTrainingTime = 0.0;
    double meanFeatureExtractionTime = 0.0;
    uint32_t skipped = 0;
    double meanTextCoverage = 0.0;
};

// Everything a test records: the classifications and the times (in
// milliseconds) of every classification, training and extraction.
class TestResults {
public:
    // Records one classification of document against its reference class.
    // Its time always counts; a classification without probabilities is not
    // recorded otherwise.
    void add(const std::string& referenceClass, const Classification& classification, const Document& document,
             double milliseconds, uint64_t textLength);

    // The prediction of each result is its most probable class (the first
    // by name among equals); a result whose best probability does not
    // exceed cutoff is skipped, the others are counted. Means of empty lists
    // are 0.
    CutoffResult evaluate(double cutoff) const;

    std::set<std::string> classNames;
    std::vector<TestResult> results;
    std::vector<double> classificationTimes;
    std::vector<double> trainingTimes;
    std::vector<double> featureExtractionTimes;
};

// One evaluation per cutoff in order, or one at 0.0 for an empty list.
std::vector<CutoffResult> evaluateCutoffs(const TestResults& results, const std::vector<double>& cutoffs);

// k-fold cross-validation over a corpus: every document is cut into features
// once (the cache), then each rotation trains a fresh classifier on the
// training documents of every class and classifies the rest. Single-threaded;
// progress goes to out. The corpus must outlive this object.
class CrossValidation {
public:
    CrossValidation(const Corpus& corpus, std::ostream& out, uint32_t featureExtractorVersion, double smoothing);
    ~CrossValidation();

    // Cuts every document into features once; must run before the rotations.
    void buildCache(TestResults& results);
    // All k rotations, each with a fresh classifier.
    void run(TestResults& results);
    // Gives classifier, which must be fresh (no class yet), every class of
    // the corpus in class order, trained with the rotation's training
    // documents, and compacts it.
    void trainRotation(uint32_t rotation, ClassifierImpl& classifier, TestResults& results);
    // Classifies the rotation's test documents with a classifier that
    // trainRotation filled, recording each in results.
    void testRotation(uint32_t rotation, ClassifierImpl& classifier, TestResults& results);

    // Whether document index of a class with documentCount documents is
    // tested in rotation (the others train).
    static bool isTestDocument(uint32_t rotation, uint64_t documentCount, uint64_t index, uint32_t k);

    const Corpus& corpus() const { return _corpus; }
    const FeatureCache& cache() const { return _cache; }
    uint32_t featureExtractorVersion() const { return _featureExtractorVersion; }
    double smoothing() const { return _smoothing; }

    const uint32_t k = 10;

private:
    void trainAllDocuments();

    const Corpus& _corpus;
    FeatureCache _cache;
    TestCallbackFactory _callbacks;
    // Every cached document trained, compact; each rotation starts from a
    // copy of it (see trainRotation).
    std::unique_ptr<ClassifierImpl> _allDocuments;
    double _allDocumentsMilliseconds = 0.0;
    std::ostream& _out;
    uint32_t _featureExtractorVersion;
    double _smoothing;
};

// One full cross-validation with the cached features (buildCache must have
// run), evaluated at cutoff 0.0 with a results record of its own.
CutoffResult fitEvaluate(CrossValidation& validation);

// The "Corpus information" block that opens a test of a corpus.
void writeCorpusInformation(std::ostream& out, const Corpus& corpus, const std::string& corpusName);

// The test operation: cross-validates the corpus folder and reports every
// configured cutoff.
void testCorpus(const ToolContext& context);

}  // namespace classifier
}  // namespace borvane
