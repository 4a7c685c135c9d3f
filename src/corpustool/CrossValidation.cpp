/*
 * Runs k-fold cross-validation of a corpus and reports the results. buildCache() cuts every
 * document into numbered features once. run() then reserves the result lists and, for each
 * rotation, trains and then tests. Training counts all documents the first time and subtracts the
 * rotation's test documents. Testing classifies those documents on threads and adds their counts
 * back. TestResults keeps each test document's reference class, best class, probability, coverage
 * and times. evaluate() turns them into a confusion matrix for each cutoff. testCorpus() drives
 * the whole test from the tool's context.
 */
#include "corpustool/CrossValidation.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <ostream>

#include "classifier/Classification.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/FeatureExtractor.h"
#include "classifier/storage/FeatureSet.h"
#include "corpustool/Build.h"
#include "corpustool/Corpus.h"
#include "corpustool/DirCorpus.h"
#include "corpustool/Operations.h"
#include "corpustool/Progress.h"
#include "corpustool/Reports.h"
#include "corpustool/TestCallback.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {
namespace {

// NaN for no values: a mean of nothing is not a number.
double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double value : values) sum += value;
    return quotientOrNaN(sum, static_cast<double>(values.size()));
}

// The 32-bit cast keeps the difference right across a wrap of the tick counter: a start of
// 4294967000 and an end of 200 give 496.
double elapsed(uint32_t start, uint32_t end) { return static_cast<double>(static_cast<uint32_t>(end - start)); }

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The most probabilities a batch of classified documents holds (8 MB).
constexpr std::size_t PROBABILITY_ROOM = std::size_t(1) << 20;

// The most probable of the probabilities offered in class-name order: the
// first among equals (and the first one offered, whatever it is, until a
// greater one comes).
class MostProbable {
public:
    void offer(std::size_t index, double probability) {
        // Only a strictly greater probability replaces the held one, so offers of 0.4 then 0.4
        // keep index 0.
        if (!_found || probability > _probability) {
            _found = true;
            _index = index;
            _probability = probability;
        }
    }
    std::size_t index() const { return _index; }
    double probability() const { return _probability; }

private:
    bool _found = false;
    std::size_t _index = 0;
    double _probability = 0.0;
};

}  // namespace

void TestResults::add(const std::string& referenceClass, const Classification& classification, double milliseconds) {
    const auto& probabilities = classification.getProbabilities();
    // When the names match the previous list in order, that list is shared. The second add() then
    // sees the same pointer and skips reinserting the names into classNames.
    const bool sameClasses =
        _lastClasses && _lastClasses->size() == probabilities.size() &&
        std::equal(_lastClasses->begin(), _lastClasses->end(), probabilities.begin(),
                   [](const std::string& name, const auto& entry) { return name == entry.first; });
    std::shared_ptr<const std::vector<std::string>> classes = _lastClasses;
    if (!sameClasses) {
        auto names = std::make_shared<std::vector<std::string>>();
        names->reserve(probabilities.size());
        for (const auto& entry : probabilities) names->push_back(entry.first);
        classes = std::move(names);
    }
    MostProbable best;
    std::size_t index = 0;
    for (const auto& entry : probabilities) best.offer(index++, entry.second);
    add(referenceClass, classes, best.index(), best.probability(), classification.textCoverage, milliseconds);
}

void TestResults::add(const std::string& referenceClass, const std::shared_ptr<const std::vector<std::string>>& classes,
                      std::size_t best, double bestProbability, double textCoverage, double milliseconds) {
    classificationTimes.push_back(milliseconds);
    // The time counts even for a classification with no classes, but only one with classes yields
    // a result.
    if (classes->empty()) return;
    if (classes != _lastClasses) {
        for (const std::string& name : *classes) classNames.insert(name);
        _lastClasses = classes;
    }
    TestResult result;
    result.referenceClass = referenceClass;
    result.bestClass = (*classes)[best];
    result.bestProbability = bestProbability;
    result.textCoverage = textCoverage;
    results.push_back(std::move(result));
}

CutoffResult TestResults::evaluate(double cutoff) const {
    CutoffResult evaluation;
    evaluation.cutoff = cutoff;
    if (results.empty()) return evaluation;

    evaluation.matrix = ConfusionMatrix(std::vector<std::string>(classNames.begin(), classNames.end()));
    double coverageSum = 0.0;
    for (const TestResult& result : results) {
        // A result whose best probability does not pass the cutoff is skipped; with a cutoff of
        // 0.5, a best of 0.5 is skipped and 0.51 is counted.
        if (cutoff >= result.bestProbability) {
            ++evaluation.skipped;
        } else {
            evaluation.matrix.add(result.referenceClass, result.bestClass);
        }
        coverageSum += result.textCoverage;
    }
    // Coverage is averaged over every result, skipped ones included.
    evaluation.meanTextCoverage = coverageSum / static_cast<double>(results.size());
    evaluation.meanClassificationTime = mean(classificationTimes);
    evaluation.meanTrainingTime = mean(trainingTimes);
    evaluation.meanFeatureExtractionTime = mean(featureExtractionTimes);
    return evaluation;
}

std::vector<CutoffResult> evaluateCutoffs(const TestResults& results, const std::vector<double>& cutoffs) {
    std::vector<CutoffResult> evaluations;
    // No cutoffs still give one evaluation at 0.0, so callers may always take the front.
    if (cutoffs.empty()) {
        evaluations.push_back(results.evaluate(0.0));
        return evaluations;
    }
    for (double cutoff : cutoffs) evaluations.push_back(results.evaluate(cutoff));
    return evaluations;
}

CrossValidation::CrossValidation(const Corpus& corpus, std::ostream& out, uint32_t featureExtractorVersion,
                                 double smoothing, const CountLimits& limits)
    : _corpus(corpus),
      _out(out),
      _featureExtractorVersion(featureExtractorVersion),
      _smoothing(smoothing),
      _limits(limits),
      _callback(_callbacks.create()),
      _classifier(_features, _counts, smoothing, DirCorpus::LOADER_THREADS, limits.logTerms) {
    // The order of a Classification's names: as unsigned bytes, a shorter
    // name before its extensions.
    const std::vector<CorpusClass>& classes = _corpus.classes();
    std::vector<uint16_t> order;
    // order[n] ends up as the corpus index of the n-th class in name order, which testRotation
    // uses to read probabilities in name order.
    for (std::size_t c = 0; c < classes.size() && c <= storage::FeatureSet::MAX_CLASSES; ++c) {
        order.push_back(static_cast<uint16_t>(c));
    }
    std::sort(order.begin(), order.end(),
              [&classes](uint16_t a, uint16_t b) { return classes[a].name < classes[b].name; });
    auto names = std::make_shared<std::vector<std::string>>();
    for (uint16_t c : order) names->push_back(classes[c].name);
    _namesInOrder = std::move(names);
    _classesInOrder = std::move(order);
    for (const CorpusClass& corpusClass : _corpus.classes()) {
        // Such classes test one document per rotation in turn (see isTestDocument), so a document
        // may be tested in several rotations.
        if (corpusClass.documents.size() < k) {
            _out << "WARNING: There are less than k-fold (" << k << ") documents in " << corpusClass.name
                 << " which only has " << corpusClass.documents.size()
                 << ". Those documents will be used more than once per rotation." << "\n";
        }
    }
    _out << std::flush;
}

CrossValidation::~CrossValidation() = default;

bool CrossValidation::isTestDocument(uint32_t rotation, uint64_t documentCount, uint64_t index, uint32_t k) {
    if (documentCount == 0) return false;
    // With 3 documents and k of 10, rotation 4 tests index 1 and rotation 5 tests index 2.
    if (documentCount < k) return index == rotation % documentCount;
    uint64_t fold = documentCount / k;
    // With 25 documents and k of 10, each fold holds 2: rotation 3 tests indices 6 and 7, and
    // indices 20 to 24 are never tested.
    return rotation * fold <= index && index < (rotation + 1) * fold;
}

void CrossValidation::buildCache(TestResults& results) {
    // New features make any earlier counts stale, so the next training counts everything again.
    _counted = false;
    std::unique_ptr<FeatureExtractor> extractor = createFeatureExtractor(_featureExtractorVersion);
    _out << "Parsing classes for cache... " << std::flush;
    for (const CorpusClass& corpusClass : _corpus.classes()) _out << " (" << corpusClass.name << ") ";
    _out << std::flush;
    _features.extract(_corpus, *extractor, DirCorpus::LOADER_THREADS, results.featureExtractionTimes);
}

void CrossValidation::run(TestResults& results) {
    _out << "\nTesting...\n" << std::flush;
    // What the rotations record, known ahead, so that the lists never move.
    uint64_t tested = 0;
    uint64_t trained = 0;
    for (const CorpusClass& corpusClass : _corpus.classes()) {
        const uint64_t count = corpusClass.documents.size();
        for (uint32_t rotation = 0; rotation < k; ++rotation) {
            // This mirrors isTestDocument: one test document per rotation for a class smaller than
            // k, otherwise count / k.
            const uint64_t testedNow = count < k ? (count > 0 ? 1 : 0) : count / k;
            tested += testedNow;
            trained += count - testedNow;
        }
    }
    // Reserving the totals up front keeps the lists from reallocating while the rotations append.
    results.results.reserve(results.results.size() + tested);
    results.classificationTimes.reserve(results.classificationTimes.size() + tested);
    results.trainingTimes.reserve(results.trainingTimes.size() + trained);
    for (uint32_t rotation = 0; rotation < k; ++rotation) {
        _out << "(" << rotation << ") " << "training... " << std::flush;
        trainRotation(rotation, results);
        _out << "testing..." << std::flush;
        testRotation(rotation, results);
        _out << "\n" << std::flush;
    }
}

void CrossValidation::countAllDocuments() {
    // The classifier's own refusal, word for word.
    checkClassCount(_corpus);
    // The counting time is kept so that each rotation can be charged a k-th of it.
    auto start = std::chrono::steady_clock::now();
    _counts.count(_features, DirCorpus::LOADER_THREADS, _limits.denseCells);
    _counted = true;
    _countMilliseconds = millisecondsSince(start);
}

const FeatureClassCounts& CrossValidation::counts() {
    // Counts are made on first use, whether that comes from here or from the first training.
    if (!_counted) countAllDocuments();
    return _counts;
}

ClassFeatures CrossValidation::classFeatures(std::size_t classIndex) {
    const FeatureClassCounts& all = counts();
    // What a classifier trained on every document of the class would hold,
    // and one refuses counts past 32 bits.
    if (all.exactTotals()[classIndex] > std::numeric_limits<uint32_t>::max()) {
        throw storage::FeatureSet::countOverflow(_corpus.classes()[classIndex].name);
    }
    ClassFeatures features;
    features.unique = all.unique()[classIndex];
    features.total = all.totals()[classIndex];
    return features;
}

void CrossValidation::findTestDocuments(uint32_t rotation) {
    _testRotation = rotation;
    _testDocuments.clear();
    const std::vector<std::size_t>& starts = _features.classStarts();
    const std::vector<CorpusClass>& classes = _corpus.classes();
    for (std::size_t c = 0; c < classes.size(); ++c) {
        const uint64_t count = classes[c].documents.size();
        for (uint64_t i = 0; i < count; ++i) {
            if (isTestDocument(rotation, count, i, k)) {
                // The corpus number is the class's first document plus the index in the class,
                // since CorpusFeatures numbers documents class by class.
                _testDocuments.push_back(
                    FeatureClassCounts::ClassDocument{starts[c] + static_cast<std::size_t>(i), static_cast<uint16_t>(c)});
            }
        }
    }
}

void CrossValidation::trainRotation(uint32_t rotation, TestResults& results) {
    // A classifier's counts are sums over its documents, so the rotation's
    // counts are those of all documents less the rotation's test documents,
    // at a tenth of the work. All documents are counted once, for the first
    // rotation.
    if (!_counted) countAllDocuments();
    auto start = std::chrono::steady_clock::now();
    findTestDocuments(rotation);
    // Subtracting the test documents leaves exactly the counts of the rotation's training
    // documents.
    _counts.subtract(_features, _testDocuments);
    // A classifier refuses training that would carry a class's counts past
    // 32 bits; so does the rotation that would need one.
    const uint16_t past = _counts.firstClassPast32Bits();
    if (past < _counts.classes()) {
        // The test documents are added back before the throw, so the counts again cover all
        // documents.
        _counts.add(_features, _testDocuments);
        throw storage::FeatureSet::countOverflow(_corpus.classes()[past].name);
    }
    // The rotation's cost: its own work and its share of counting all
    // documents, spread over its training documents.
    double milliseconds = millisecondsSince(start) + _countMilliseconds / k;

    PercentProgress progress(_out, static_cast<uint64_t>(static_cast<double>(_corpus.documentCount()) * 0.9), 10);
    uint64_t trained = 0;
    // No per-document work happens here; the loop only counts training documents for progress and
    // timing.
    for (const CorpusClass& corpusClass : _corpus.classes()) {
        const uint64_t count = corpusClass.documents.size();
        for (uint64_t i = 0; i < count; ++i) {
            if (isTestDocument(rotation, count, i, k)) continue;
            ++trained;
            progress.show(trained);
        }
    }
    progress.show(trained);
    // The rotation's time is split evenly: 900 ms over 900 training documents records 1 ms each.
    if (trained > 0) results.trainingTimes.insert(results.trainingTimes.end(), trained, milliseconds / trained);
}

void CrossValidation::testRotation(uint32_t rotation, TestResults& results) {
    ASSERT_DESC(_counted && _testRotation == rotation, "Testing a rotation that was not trained");
    PercentProgress progress(_out, static_cast<uint64_t>(static_cast<double>(_corpus.documentCount()) * 0.1), 10);
    const std::vector<CorpusClass>& classes = _corpus.classes();
    std::vector<std::size_t> documents;
    documents.reserve(_testDocuments.size());
    for (const auto& document : _testDocuments) documents.push_back(document.document);

    auto start = std::chrono::steady_clock::now();
    // Preparing works out each feature's terms once, and its time is shared equally among the test
    // documents.
    _classifier.prepare(documents);
    // Working out the features' terms serves every test document alike.
    const double preparing = documents.empty() ? 0.0 : millisecondsSince(start) / documents.size();

    // Documents are classified on the threads a batch at a time and recorded
    // here in order, so the output is what classifying one by one gives.
    const uint16_t C = _classifier.classes();
    // A batch is sized to hold about PROBABILITY_ROOM probabilities but never fewer documents than
    // threads: with 4 classes, 262,144 documents.
    const std::size_t batch = std::max<std::size_t>(PROBABILITY_ROOM / C, DirCorpus::LOADER_THREADS);
    std::vector<double> probabilities;
    std::vector<double> coverage;
    std::vector<double> milliseconds;
    uint64_t classified = 0;
    for (std::size_t first = 0; first < documents.size(); first += batch) {
        const std::size_t count = std::min(batch, documents.size() - first);
        probabilities.resize(count * C);
        coverage.resize(count);
        milliseconds.resize(count);
        _classifier.classify(documents.data() + first, count, probabilities.data(), coverage.data(),
                             milliseconds.data());
        for (std::size_t i = 0; i < count; ++i) {
            const CorpusClass& corpusClass = classes[_testDocuments[first + i].classIndex];
            const double* own = probabilities.data() + i * C;
            // Each probability goes through the same check a classifier applies to its output.
            for (uint16_t c = 0; c < C; ++c) ClassifierImpl::checkProbability(*_callback, own[c]);
            MostProbable best;
            // Offering in name order makes ties go to the first name, as TestResults::add does for
            // a Classification, whose probabilities come in name order.
            for (uint16_t n = 0; n < C; ++n) best.offer(n, own[_classesInOrder[n]]);
            results.add(corpusClass.name, _namesInOrder, best.index(), best.probability(), coverage[i],
                        milliseconds[i] + preparing);
            ++classified;
            progress.show(classified);
        }
    }
    progress.show(classified);

    _classifier.forget();
    // Adding the test documents back restores the all-document counts that the next rotation
    // subtracts from.
    _counts.add(_features, _testDocuments);
}

void writeCorpusInformation(std::ostream& out, const Corpus& corpus, const std::string& corpusName) {
    out << "Corpus information" << "\n"
        << "Number of documents: " << corpus.documentCount() << "\n"
        << "Number of classes: " << corpus.classes().size() << "\n\n"
        << "Testing " << corpusName << "... " << "\n"
        << std::flush;
}

void testCorpus(const ToolContext& context) {
    const ToolConfig& config = context.config;
    if (config.multiLabel) {
        // Multi-label corpora take a separate test and skip the cross-validation below.
        multiLabelTest(context.dir);
        return;
    }
    DirCorpus corpus(context.out, context.loadFile, context.fileFinder, context.dir, config.filter);
    checkClassCount(corpus);
    writeCorpusInformation(context.out, corpus, context.corpusName);

    CrossValidation validation(corpus, context.out, config.featureExtractorVersion, config.smoothing);
    TestResults results;
    // The wall time covers both extraction and every rotation.
    uint32_t start = tickCount();
    validation.buildCache(results);
    validation.run(results);
    uint32_t end = tickCount();

    std::vector<CutoffResult> evaluations = evaluateCutoffs(results, config.cutoffs);
    // The mean times do not depend on the cutoff, so the first evaluation serves for all of them.
    const CutoffResult& first = evaluations.front();
    context.out << "\n\ntest taken: " << elapsed(start, end) / 1000.0 << " s" << "\n"
                << "mean feature extraction time: " << first.meanFeatureExtractionTime << " ms" << "\n"
                << "mean classification time: " << first.meanClassificationTime << " ms" << "\n"
                << "mean training time: " << first.meanTrainingTime << " ms" << "\n\n";
    for (const CutoffResult& evaluation : evaluations) context.out << consoleReport(evaluation, context.corpusName);
    context.out << "\n" << std::flush;

    writeReports(context, corpus, evaluations, &validation);
}

}  // namespace classifier
}  // namespace borvane
