#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "classifier/Callback.h"
#include "corpustool/ConfusionMatrix.h"
#include "corpustool/CorpusFeatures.h"
#include "corpustool/CountClassifier.h"
#include "corpustool/FeatureClassCounts.h"
#include "corpustool/TestCallback.h"

namespace borvane {
namespace classifier {

class Classification;
class Corpus;
struct ToolContext;

// One classified document: what the evaluation reads of it. Its most
// probable class is the first by name among equal probabilities. Only these
// are kept, so that the results of a test grow with its documents and not
// with its documents times its classes.
struct TestResult {
    std::string referenceClass;
    std::string bestClass;
    double bestProbability = 0.0;
    double textCoverage = 0.0;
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
    // Records one classification against its reference class. Its time
    // always counts; a classification without probabilities is not recorded
    // otherwise.
    void add(const std::string& referenceClass, const Classification& classification, double milliseconds);
    // The same for a classification of classes (their names in the order of
    // a Classification's names; results of the same classes share one list)
    // whose most probable class is classes[best], with bestProbability.
    void add(const std::string& referenceClass, const std::shared_ptr<const std::vector<std::string>>& classes,
             std::size_t best, double bestProbability, double textCoverage, double milliseconds);

    // The prediction of each result is its most probable class (the first
    // by name among equals); a result whose best probability does not
    // exceed cutoff is skipped, the others are counted. Without recorded
    // results every mean is 0; otherwise the mean of an empty list of times
    // is NaN.
    CutoffResult evaluate(double cutoff) const;

    std::set<std::string> classNames;
    std::vector<TestResult> results;
    std::vector<double> classificationTimes;
    std::vector<double> trainingTimes;
    std::vector<double> featureExtractionTimes;

private:
    // The class names of the last result recorded, all in classNames.
    std::shared_ptr<const std::vector<std::string>> _lastClasses;
};

// One evaluation per cutoff in order, or one at 0.0 for an empty list.
std::vector<CutoffResult> evaluateCutoffs(const TestResults& results, const std::vector<double>& cutoffs);

// What a classifier trained on every document of a class holds of it: its
// number of distinct features and its total count.
struct ClassFeatures {
    uint64_t unique = 0;
    uint32_t total = 0;
};

// How much memory the cross-validation's counts and log terms may take.
struct CountLimits {
    // The most cells of a full table of counts (see FeatureClassCounts).
    uint64_t denseCells = FeatureClassCounts::DENSE_CELLS;
    // The most log terms a rotation keeps (see CountClassifier).
    std::size_t logTerms = CountClassifier::TERM_ROOM;
};

// k-fold cross-validation over a corpus. Every document is cut into
// features once (buildCache), each feature numbered once per corpus, and
// the features are counted per class over all documents. A rotation takes
// its test documents' counts out of that table, which leaves exactly what a
// classifier trained on the rotation's training documents would hold,
// classifies the test documents from it with the classifier's formula
// (ClassificationKernel, fed in each document's own feature order, so every
// probability is the one such a classifier gives), and puts the counts
// back. Extraction, counting and classifying run on DirCorpus::LOADER_THREADS
// threads, none of whose results depends on which thread did what; the
// rotations, their progress on out and the recording of results run on the
// calling thread, in order. The corpus must outlive this object.
class CrossValidation {
public:
    CrossValidation(const Corpus& corpus, std::ostream& out, uint32_t featureExtractorVersion, double smoothing,
                    const CountLimits& limits = CountLimits());
    ~CrossValidation();

    // Cuts every document into features once; must run before the rotations.
    void buildCache(TestResults& results);
    // All k rotations.
    void run(TestResults& results);
    // Makes the counts of the rotation's training documents (every class of
    // the corpus, also one without training documents), showing progress
    // as training does; records the time this took, spread over the
    // rotation's training documents. Throws ClassifierException, as
    // training a classifier would, when the corpus has more classes than a
    // classifier can hold or a class's counts would pass 32 bits (the
    // counts are left as they were).
    void trainRotation(uint32_t rotation, TestResults& results);
    // Classifies the rotation's test documents as trainRotation left the
    // counts, recording each in results in class order, then restores the
    // counts of all documents. Invalid probabilities are reported through
    // the tool's callback as the classifier reports them.
    void testRotation(uint32_t rotation, TestResults& results);

    // Whether document index of a class with documentCount documents is
    // tested in rotation (the others train).
    static bool isTestDocument(uint32_t rotation, uint64_t documentCount, uint64_t index, uint32_t k);

    const Corpus& corpus() const { return _corpus; }
    const CorpusFeatures& features() const { return _features; }
    // The counts of all documents, between rotations; buildCache must have
    // run.
    const FeatureClassCounts& counts();
    // The figures of the class with this index over all its documents; as
    // counts(). Throws ClassifierException when its counts pass 32 bits, as
    // a classifier trained on them would.
    ClassFeatures classFeatures(std::size_t classIndex);
    uint32_t featureExtractorVersion() const { return _featureExtractorVersion; }
    double smoothing() const { return _smoothing; }

    const uint32_t k = 10;

private:
    void countAllDocuments();
    // The rotation's test documents, in class order and each class's
    // document order.
    void findTestDocuments(uint32_t rotation);

    const Corpus& _corpus;
    std::ostream& _out;
    uint32_t _featureExtractorVersion;
    double _smoothing;
    CountLimits _limits;
    TestCallbackFactory _callbacks;
    std::unique_ptr<Callback> _callback;
    CorpusFeatures _features;
    FeatureClassCounts _counts;
    CountClassifier _classifier;
    bool _counted = false;
    double _countMilliseconds = 0.0;
    uint32_t _testRotation = 0;
    std::vector<FeatureClassCounts::ClassDocument> _testDocuments;
    // The class names in the order of a Classification's names, and the
    // class index of each.
    std::shared_ptr<const std::vector<std::string>> _namesInOrder;
    std::vector<uint16_t> _classesInOrder;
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
