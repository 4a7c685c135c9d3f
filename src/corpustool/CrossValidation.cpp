#include "corpustool/CrossValidation.h"

#include <chrono>
#include <memory>
#include <ostream>

#include "classifier/Classification.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/FeatureExtractor.h"
#include "classifier/KeywordCollector.h"
#include "corpustool/Corpus.h"
#include "corpustool/DirCorpus.h"
#include "corpustool/Operations.h"
#include "corpustool/Progress.h"
#include "corpustool/Reports.h"
#include "corpustool/TestCallback.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"

namespace borvane {
namespace classifier {
namespace {

double mean(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    double sum = 0.0;
    for (double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

double elapsed(uint32_t start, uint32_t end) { return static_cast<double>(static_cast<uint32_t>(end - start)); }

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The cache hands out one fresh map per document.
TokenCounts freshCounts() {
    TokenCounts counts(8);
    counts.max_load_factor(1.0f);
    return counts;
}

}  // namespace

void TestResults::add(const std::string& referenceClass, const Classification& classification,
                      const Document& document, double milliseconds, uint64_t textLength) {
    classificationTimes.push_back(milliseconds);
    const auto& probabilities = classification.getProbabilities();
    if (probabilities.empty()) return;
    TestResult result;
    result.path = document.path;
    result.textCoverage = classification.textCoverage;
    result.probabilities.insert(probabilities.begin(), probabilities.end());
    result.referenceClass = referenceClass;
    result.textLength = textLength;
    for (const auto& entry : result.probabilities) classNames.insert(entry.first);
    results.push_back(std::move(result));
}

CutoffResult TestResults::evaluate(double cutoff) const {
    CutoffResult evaluation;
    evaluation.cutoff = cutoff;
    if (results.empty()) return evaluation;

    evaluation.matrix = ConfusionMatrix(std::vector<std::string>(classNames.begin(), classNames.end()));
    double coverageSum = 0.0;
    for (const TestResult& result : results) {
        const std::string* predicted = nullptr;
        double best = 0.0;
        for (const auto& entry : result.probabilities) {
            if (!predicted || entry.second > best) {
                predicted = &entry.first;
                best = entry.second;
            }
        }
        if (cutoff >= best) {
            ++evaluation.skipped;
        } else {
            evaluation.matrix.add(result.referenceClass, *predicted);
        }
        coverageSum += result.textCoverage;
    }
    evaluation.meanTextCoverage = coverageSum / static_cast<double>(results.size());
    evaluation.meanClassificationTime = mean(classificationTimes);
    evaluation.meanTrainingTime = mean(trainingTimes);
    evaluation.meanFeatureExtractionTime = mean(featureExtractionTimes);
    return evaluation;
}

std::vector<CutoffResult> evaluateCutoffs(const TestResults& results, const std::vector<double>& cutoffs) {
    std::vector<CutoffResult> evaluations;
    if (cutoffs.empty()) {
        evaluations.push_back(results.evaluate(0.0));
        return evaluations;
    }
    for (double cutoff : cutoffs) evaluations.push_back(results.evaluate(cutoff));
    return evaluations;
}

CrossValidation::CrossValidation(const Corpus& corpus, std::ostream& out, uint32_t featureExtractorVersion,
                                 double smoothing)
    : _corpus(corpus), _out(out), _featureExtractorVersion(featureExtractorVersion), _smoothing(smoothing) {
    for (const CorpusClass& corpusClass : _corpus.classes()) {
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
    if (documentCount < k) return index == rotation % documentCount;
    uint64_t fold = documentCount / k;
    return rotation * fold <= index && index < (rotation + 1) * fold;
}

void CrossValidation::buildCache(TestResults& results) {
    _cache.clear();
    _allDocuments.reset();
    std::unique_ptr<FeatureExtractor> extractor = createFeatureExtractor(_featureExtractorVersion);
    _out << "Parsing classes for cache... " << std::flush;
    for (const CorpusClass& corpusClass : _corpus.classes()) {
        _out << " (" << corpusClass.name << ") " << std::flush;
        std::vector<TokenCounts>& entry = _cache[corpusClass.name];
        entry.reserve(entry.size() + corpusClass.documents.size());
        for (const Document& document : corpusClass.documents) {
            uint32_t start = tickCount();
            entry.push_back(freshCounts());
            extractor->extract(document.text, entry.back());
            uint32_t end = tickCount();
            results.featureExtractionTimes.push_back(elapsed(start, end));
        }
    }
}

void CrossValidation::run(TestResults& results) {
    _out << "\nTesting...\n" << std::flush;
    for (uint32_t rotation = 0; rotation < k; ++rotation) {
        ClassifierImpl classifier(&_callbacks, _featureExtractorVersion, _smoothing);
        _out << "(" << rotation << ") " << "training... " << std::flush;
        trainRotation(rotation, classifier, results);
        _out << "testing..." << std::flush;
        testRotation(rotation, classifier, results);
        _out << "\n" << std::flush;
    }
}

void CrossValidation::trainAllDocuments() {
    auto start = std::chrono::steady_clock::now();
    auto all = std::make_unique<ClassifierImpl>(&_callbacks, _featureExtractorVersion, _smoothing);
    for (const CorpusClass& corpusClass : _corpus.classes()) {
        all->addClass(corpusClass.name);
        // One training with the class's summed counts stores what training
        // each document would, with one storage update per distinct feature.
        TokenCounts sum;
        for (const TokenCounts& features : _cache.at(corpusClass.name)) {
            for (const auto& entry : features) sum[entry.first] += entry.second;
        }
        all->trainTokens(corpusClass.name, sum);
        all->compact();
    }
    _allDocuments = std::move(all);
    _allDocumentsMilliseconds = millisecondsSince(start);
}

void CrossValidation::trainRotation(uint32_t rotation, ClassifierImpl& classifier, TestResults& results) {
    // A classifier's counts are sums over its documents, so the rotation's
    // classifier is the one of all documents less the rotation's test
    // documents: the same classes, rows and totals (rows that drop to 0 go
    // at compaction) as training the training documents one by one, at a
    // tenth of the work. Training all documents happens once, for the first
    // rotation.
    if (!_allDocuments) trainAllDocuments();
    auto start = std::chrono::steady_clock::now();
    ClassifierImpl rotationClassifier(*_allDocuments);
    for (const CorpusClass& corpusClass : _corpus.classes()) {
        const std::vector<TokenCounts>& features = _cache.at(corpusClass.name);
        const uint64_t count = corpusClass.documents.size();
        for (uint64_t i = 0; i < count; ++i) {
            if (isTestDocument(rotation, count, i, k)) rotationClassifier.untrainTokens(corpusClass.name, features[i]);
        }
    }
    rotationClassifier.compact();
    classifier.swap(rotationClassifier);
    // The rotation's cost: its own work and its share of training all
    // documents, spread over its training documents.
    double milliseconds = millisecondsSince(start) + _allDocumentsMilliseconds / k;

    PercentProgress progress(_out, static_cast<uint64_t>(static_cast<double>(_corpus.documentCount()) * 0.9), 10);
    uint64_t trained = 0;
    for (const CorpusClass& corpusClass : _corpus.classes()) {
        const uint64_t count = corpusClass.documents.size();
        for (uint64_t i = 0; i < count; ++i) {
            if (isTestDocument(rotation, count, i, k)) continue;
            ++trained;
            progress.show(trained);
        }
    }
    progress.show(trained);
    if (trained > 0) results.trainingTimes.insert(results.trainingTimes.end(), trained, milliseconds / trained);
}

void CrossValidation::testRotation(uint32_t rotation, ClassifierImpl& classifier, TestResults& results) {
    PercentProgress progress(_out, static_cast<uint64_t>(static_cast<double>(_corpus.documentCount()) * 0.1), 10);
    KeywordCollector noKeywords(0, 0.0);
    uint64_t classified = 0;
    for (const CorpusClass& corpusClass : _corpus.classes()) {
        const std::vector<TokenCounts>& features = _cache.at(corpusClass.name);
        const uint64_t count = corpusClass.documents.size();
        for (uint64_t i = 0; i < count; ++i) {
            if (!isTestDocument(rotation, count, i, k)) continue;
            uint32_t start = tickCount();
            Classification classification;
            classification.textCoverage = -1.0;
            classifier.classifyTokens(features[i], classification, noKeywords);
            uint32_t end = tickCount();
            const Document& document = corpusClass.documents[i];
            results.add(corpusClass.name, classification, document, elapsed(start, end), document.text.size());
            ++classified;
            progress.show(classified);
        }
    }
    progress.show(classified);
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
        multiLabelTest(context.dir);
        return;
    }
    DirCorpus corpus(context.out, context.loadFile, context.fileFinder, context.dir, config.filter);
    writeCorpusInformation(context.out, corpus, context.corpusName);

    CrossValidation validation(corpus, context.out, config.featureExtractorVersion, config.smoothing);
    TestResults results;
    uint32_t start = tickCount();
    validation.buildCache(results);
    validation.run(results);
    uint32_t end = tickCount();

    std::vector<CutoffResult> evaluations = evaluateCutoffs(results, config.cutoffs);
    const CutoffResult& first = evaluations.front();
    context.out << "\n\ntest taken: " << elapsed(start, end) / 1000.0 << " s" << "\n"
                << "mean feature extraction time: " << first.meanFeatureExtractionTime << " ms" << "\n"
                << "mean classification time: " << first.meanClassificationTime << " ms" << "\n"
                << "mean training time: " << first.meanTrainingTime << " ms" << "\n\n";
    for (const CutoffResult& evaluation : evaluations) context.out << consoleReport(evaluation, context.corpusName);
    context.out << "\n" << std::flush;

    writeReports(context, corpus, evaluations);
}

}  // namespace classifier
}  // namespace borvane
