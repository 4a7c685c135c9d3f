#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "classifier/Callback.h"
#include "classifier/ClassificationKernel.h"
#include "corpustool/ConfusionMatrix.h"
#include "corpustool/CorpusFeatures.h"
#include "corpustool/FeatureClassCounts.h"
#include "corpustool/TestCallback.h"

namespace borvane {
namespace classifier {

class Classification;
class Corpus;
struct Document;
struct ToolContext;

// One classified document. Its class probabilities are held as two lists:
// the class names in name order, shared by every result of the same
// classes, and the probability of each.
struct TestResult {
    std::string path;
    double textCoverage = 0.0;
    std::shared_ptr<const std::vector<std::string>> classes;
    std::vector<double> probabilities;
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

private:
    // The class names of the last result recorded.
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

// k-fold cross-validation over a corpus. Every document is cut into
// features once (buildCache), each feature numbered once per corpus, and
// the features are counted per class over all documents. A rotation takes
// its test documents' counts out of that table, which leaves exactly what a
// classifier trained on the rotation's training documents would hold,
// classifies the test documents from it with the classifier's formula
// (ClassificationKernel, fed in each document's own feature order, so every
// probability is the one such a classifier gives), and puts the counts
// back. Extraction runs on DirCorpus::LOADER_THREADS threads; everything
// else, the rotations and their progress on out included, runs on the
// calling thread. The corpus must outlive this object.
class CrossValidation {
public:
    CrossValidation(const Corpus& corpus, std::ostream& out, uint32_t featureExtractorVersion, double smoothing,
                    uint64_t denseCells = FeatureClassCounts::DENSE_CELLS);
    ~CrossValidation();

    // Cuts every document into features once; must run before the rotations.
    void buildCache(TestResults& results);
    // All k rotations.
    void run(TestResults& results);
    // Makes the counts of the rotation's training documents (every class of
    // the corpus, also one without training documents), showing progress
    // as training does; records the time this took, spread over the
    // rotation's training documents. Throws ClassifierException when the
    // corpus has more classes than a classifier can hold.
    void trainRotation(uint32_t rotation, TestResults& results);
    // Classifies the rotation's test documents as trainRotation left the
    // counts, recording each in results, then restores the counts of all
    // documents.
    void testRotation(uint32_t rotation, TestResults& results);

    // Whether document index of a class with documentCount documents is
    // tested in rotation (the others train).
    static bool isTestDocument(uint32_t rotation, uint64_t documentCount, uint64_t index, uint32_t k);

    const Corpus& corpus() const { return _corpus; }
    const CorpusFeatures& features() const { return _features; }
    // The counts of all documents (between rotations).
    const FeatureClassCounts& counts();
    // The figures of the class with this index over all its documents.
    ClassFeatures classFeatures(std::size_t classIndex);
    uint32_t featureExtractorVersion() const { return _featureExtractorVersion; }
    double smoothing() const { return _smoothing; }

    const uint32_t k = 10;

private:
    void countAllDocuments();
    // The logarithms of the per-class values of feature id under the
    // rotation's counts, kept for the rest of the rotation while there is
    // room; null when no training document has the feature.
    const double* logTerms(uint32_t id);
    // The logarithms of the values of the classes without a feature that
    // classesWithFeature classes know with these counts summing to total,
    // kept for the rest of the rotation while there is room.
    const double* absentLogTerms(uint16_t classesWithFeature, uint32_t total);
    void forgetLogTerms();
    void classify(std::size_t document, Classification& result);

    const Corpus& _corpus;
    std::ostream& _out;
    uint32_t _featureExtractorVersion;
    double _smoothing;
    uint64_t _denseCells;
    TestCallbackFactory _callbacks;
    std::unique_ptr<Callback> _callback;
    CorpusFeatures _features;
    FeatureClassCounts _counts;
    bool _counted = false;
    double _countMilliseconds = 0.0;
    ClassificationKernel _kernel;
    // Per feature: its slot in _logTerms, or one of the marks of logTerms().
    std::vector<int32_t> _termSlots;
    std::vector<uint32_t> _termFeatures;
    std::vector<double> _logTerms;
    std::vector<double> _scratchTerms;
    std::unordered_map<uint64_t, std::size_t> _absentSlots;
    std::vector<double> _absentTerms;
    std::vector<double> _scratchAbsentTerms;
    std::vector<uint32_t> _scratchCounts;
    std::vector<double> _probabilities;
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
