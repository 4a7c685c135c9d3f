#include "classifier/ClassifierImpl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <new>

#include "classifier/ClassificationKernel.h"
#include "classifier/ClassifierException.h"
#include "classifier/KeywordExtractor.h"
#include "classifier/storage/FeatureIterator.h"
#include "classifier/storage/LaneRow.h"
#include "classifier/storage/Migration.h"
#include "foundation/debug/assertion.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/HeapBytes.h"
#include "foundation/util/database/DataView.h"
#include "foundation/util/database/DatabaseWriter.h"

namespace borvane {
namespace classifier {
namespace {

// Reports name this file, whatever the build folder is, and the line each
// check has always been known by rather than where it stands in today's
// source: hosts log these reports and compare them across versions, so an
// edit of this file must not change them.
const char* const SOURCE_FILE = "ClassifierImpl.cpp";
const uint32_t PROBABILITY_CHECK_LINE = 531;
const char* const PROBABILITY_INVALID = "One of the normalized probabilities are not valid.";
const char* const CORRUPT_DATA = "The data that the Classifier is being set with seems to be corrupt. ";

// Used when the host gives no callback factory: a report on standard output,
// then the program ends as on a failed assertion.
class DefaultCallback : public Callback {
public:
    void assertion(const char* expression, const char* description, const char* file, uint32_t line) override {
        std::printf("An assertion occurred in the Classifier API.\n");
        std::printf("This could be serious and you should contact the developer with this information.\n");
        std::printf("Expression: %s\n", expression);
        std::printf("Description: %s\n", description);
        std::printf("File: %s\n", file);
        std::printf("Line: %u\n\n", static_cast<unsigned>(line));
        std::printf("Please send this information to the support of the program that uses the classifier.\n");
        std::printf("Thank you for helping us improve our software.\n");
        std::fflush(stdout);
        std::abort();
    }
    std::unique_ptr<Callback> clone() const override { return std::make_unique<DefaultCallback>(); }
};

// The collector of plain classification: its maximum is 0, so nothing is
// ever offered to it and threads may share it.
KeywordCollector& noKeywords() {
    static KeywordCollector none(0, 0.0);
    return none;
}

// States of classifiers: every new classifier and every change takes the
// next, so no two states of any classifiers of the process share one.
std::atomic<uint64_t> g_states{0};

// Texts up to this length are bounded by their length alone (a few MB at
// most) rather than by a pass over them.
constexpr std::size_t SHORT_TEXT = 4096;

// Small things that no figure names: the records of a text's extractions
// and results, and their lists growing by one; the classification's work
// arrays of a few classes.
constexpr uint64_t SMALL = 4096;

// The kinds of extraction that TextFeatures keeps beside the feature-extractor
// versions (3 to 7): the keyword extractor with and without lower-casing.
constexpr uint32_t KEYWORDS_KEEPING_CASE = 0x100;
constexpr uint32_t KEYWORDS_LOWER_CASE = 0x101;

}  // namespace

ClassifierImpl::ClassifierImpl(CallbackFactory* callbacks, uint32_t featureExtractorVersion, double alpha)
    : _callback(callbacks ? callbacks->create() : std::make_unique<DefaultCallback>()),
      _dataVersion(DATA_VERSION),
      _featureExtractorVersion(featureExtractorVersion),
      _alpha(alpha),
      _extractor(createFeatureExtractor(featureExtractorVersion)),
      _state(++g_states) {}

ClassifierImpl::ClassifierImpl(const ClassifierImpl& other)
    : Classifier(other),
      _callback(other._callback->clone()),
      _dataVersion(other._dataVersion),
      _featureExtractorVersion(other._featureExtractorVersion),
      _alpha(other._alpha),
      _extractor(createFeatureExtractor(other._featureExtractorVersion)),
      _storage(other._storage),
      _state(++g_states) {}

ClassifierImpl::~ClassifierImpl() = default;

void ClassifierImpl::swap(Classifier& other) {
    ClassifierImpl& that = dynamic_cast<ClassifierImpl&>(other);
    changed();
    that.changed();
    std::swap(_callback, that._callback);
    std::swap(_dataVersion, that._dataVersion);
    std::swap(_featureExtractorVersion, that._featureExtractorVersion);
    std::swap(_alpha, that._alpha);
    std::swap(_extractor, that._extractor);
    _storage.swap(that._storage);
}

std::unique_ptr<Classifier> ClassifierImpl::clone() const { return std::make_unique<ClassifierImpl>(*this); }

bool ClassifierImpl::classExists(const std::string& className) const {
    return _storage.findClass(className) != nullptr;
}

void ClassifierImpl::addClass(const std::string& className) {
    changed();
    _storage.addClass(className);
}

void ClassifierImpl::removeClass(const std::string& className) {
    changed();
    _storage.removeClass(className);
}

void ClassifierImpl::train(const std::string& className, std::string_view text) {
    TokenCounts tokens;
    _extractor->extract(text, tokens);
    trainTokens(className, tokens);
}

void ClassifierImpl::untrain(const std::string& className, std::string_view text) {
    TokenCounts tokens;
    _extractor->extract(text, tokens);
    untrainTokens(className, tokens);
}

void ClassifierImpl::train(const std::string& className, TextFeatures& text) {
    trainTokens(className, featuresOf(text, _featureExtractorVersion, *_extractor));
}

void ClassifierImpl::untrain(const std::string& className, TextFeatures& text) {
    untrainTokens(className, featuresOf(text, _featureExtractorVersion, *_extractor));
}

void ClassifierImpl::compact() {
    changed();
    _storage.compact();
}

void ClassifierImpl::changed() { _state = ++g_states; }

namespace {
// Exact, so that counts adding up to a multiple of 2^32 are never taken for
// an empty text.
uint64_t sumOfCounts(const TokenCounts& tokens) {
    uint64_t sum = 0;
    for (const auto& entry : tokens) sum += entry.second;
    return sum;
}
}  // namespace

void ClassifierImpl::trainTokens(const std::string& className, const TokenCounts& tokens) {
    changed();
    if (className.empty()) {
        throw ClassifierException("When training the classifier the class name must at least have one character.");
    }
    const uint64_t sum = sumOfCounts(tokens);
    if (sum == 0) return;
    storage::ClassInfo* record = _storage.findClass(className);
    if (!record) {
        throw ClassifierException("Trying to train on a class that doesn't exist. Class name '" + className + "'.");
    }
    // No row of the class holds more than its total, so when the total stays
    // within 32 bits every row does too.
    if (sum > UINT32_MAX - record->_count) throw storage::FeatureSet::countOverflow(className);
    auto it = tokens.begin();
    try {
        for (; it != tokens.end(); ++it) _storage.add(*record, it->first, it->second);
    } catch (...) {
        // An add that fails changes nothing (memory running out in a lane,
        // a number of features that would pass 32 bits), so taking back the
        // entries before the failed one restores the previous state.
        for (auto back = tokens.begin(); back != it; ++back) _storage.remove(*record, back->first, back->second);
        throw;
    }
}

void ClassifierImpl::untrainTokens(const std::string& className, const TokenCounts& tokens) {
    changed();
    if (className.empty()) {
        throw ClassifierException("When untraining the classifier the class name must at least have one character.");
    }
    if (sumOfCounts(tokens) == 0) return;
    storage::ClassInfo* record = _storage.findClass(className);
    if (!record) {
        throw ClassifierException("Trying to untrain on a class that doesn't exist. Class name '" + className + "'.");
    }
    for (const auto& entry : tokens) _storage.remove(*record, entry.first, entry.second);
}

void ClassifierImpl::classify(std::string_view text, Classification& result) const {
    TokenCounts tokens;
    _extractor->extract(text, tokens);
    classifyTokens(tokens, result);
}

void ClassifierImpl::classifyKeywords(std::string_view text, KeywordCollector& keywords) const {
    TokenCounts tokens;
    keywordExtractor().extract(text, tokens);
    classifyWords(tokens, keywords);
}

KeywordExtractor ClassifierImpl::keywordExtractor() const {
    return KeywordExtractor(_extractor->maxTokenSize(), _featureExtractorVersion > 3);
}

void ClassifierImpl::classifyWords(const TokenCounts& words, KeywordCollector& keywords) const {
    Classification scratch;
    scratch.textCoverage = -1.0;
    classifyTokens(words, scratch, keywords);
}

uint32_t ClassifierImpl::keywordKind() const {
    return _featureExtractorVersion > 3 ? KEYWORDS_LOWER_CASE : KEYWORDS_KEEPING_CASE;
}

const TokenCounts& ClassifierImpl::featuresOf(TextFeatures& text, uint32_t kind, const FeatureExtractor& extractor) {
    if (const TextFeatures::Extraction* kept = text.extraction(kind, extractor.maxTokenSize())) return kept->tokens;
    // Kept only once whole: an extraction that runs out of memory, or that
    // the meter refuses, leaves nothing behind.
    auto extraction = std::make_unique<TextFeatures::Extraction>();
    extraction->extractor = kind;
    extraction->maxTokenSize = extractor.maxTokenSize();
    // The map's nodes, buckets and long keys are counted as they are taken
    // (SMALL covers the record of the extraction and its place in the list).
    MeteredBytes metered(text._meter, text.memoryUse() + SMALL);
    try {
        extraction->tokens.get_allocator().meter(&metered);
        extractor.extract(text._text, extraction->tokens);
        extraction->tokens.get_allocator().meter(nullptr);
        extraction->bytes = metered.used();
        text._extractions.push_back(std::move(extraction));
    } catch (const std::bad_alloc&) {
        extraction.reset();
        if (text._meter) text._meter->hold(text.memoryUse());
        throw;
    }
    if (text._meter) text._meter->hold(text.memoryUse());
    return text._extractions.back()->tokens;
}

void ClassifierImpl::extractFeatures(TextFeatures& text, Call call) const {
    if (call == Call::CLASSIFY_KEYWORDS) {
        featuresOf(text, keywordKind(), keywordExtractor());
    } else {
        featuresOf(text, _featureExtractorVersion, *_extractor);
    }
}

TextFeatures::Result& ClassifierImpl::resultOf(TextFeatures& text) const {
    for (TextFeatures::Result& result : text._results) {
        if (result.classifier != this) continue;
        // What an earlier state made of the text is of no use any more.
        if (result.state != _state) result = TextFeatures::Result{this, _state, nullptr, nullptr};
        return result;
    }
    text._results.push_back(TextFeatures::Result{this, _state, nullptr, nullptr});
    return text._results.back();
}

void ClassifierImpl::classify(TextFeatures& text, Classification& result) const {
    TextFeatures::Result& kept = resultOf(text);
    if (!kept.classification) {
        auto made = std::make_unique<Classification>();
        classifyTokens(featuresOf(text, _featureExtractorVersion, *_extractor), *made);
        kept.classification = std::move(made);
    }
    // As classification itself does: the classes' entries are set, others
    // stay.
    result.textCoverage = kept.classification->textCoverage;
    for (const auto& [className, probability] : kept.classification->getProbabilities()) {
        result.setProbability(className, probability);
    }
}

void ClassifierImpl::classifyKeywords(TextFeatures& text, KeywordCollector& keywords) const {
    const KeywordExtractor extractor = keywordExtractor();
    const TokenCounts& words = featuresOf(text, keywordKind(), extractor);
    // Only what an empty collector collects can be handed out again.
    if (!keywords.empty()) {
        classifyWords(words, keywords);
        return;
    }
    TextFeatures::Result& kept = resultOf(text);
    if (!kept.keywords || kept.keywords->maxKeywords() != keywords.maxKeywords() ||
        !(kept.keywords->minimumProbability() == keywords.minimumProbability())) {
        auto made = std::make_unique<KeywordCollector>(keywords.maxKeywords(), keywords.minimumProbability());
        classifyWords(words, *made);
        kept.keywords = std::move(made);
    }
    // The heap's array is copied as it is, in the order the writers read.
    keywords = *kept.keywords;
}

void ClassifierImpl::classifyTokens(const TokenCounts& tokens, Classification& result) const {
    classifyTokens(tokens, result, noKeywords());
}

void ClassifierImpl::classifyTokens(const TokenCounts& tokens, Classification& result,
                                    KeywordCollector& keywords) const {
    const std::vector<storage::ClassInfo>& classes = _storage.classes();
    if (classes.empty()) throw ClassifierException("Trying to classify a text before any classes have been added!");
    const uint16_t C = static_cast<uint16_t>(classes.size());

    ClassificationKernel kernel;
    kernel.reset(classes, _alpha);
    kernel.begin();
    // Per class: the values of the current feature, then the probabilities.
    std::vector<double> values(C);
    const bool collect = keywords.maxKeywords() > 0;
    uint64_t found = 0;
    storage::FeatureParameters params(C);

    for (const auto& entry : tokens) {
        const std::string& t = entry.first;
        ASSERT_DESC(t.size() < _storage.laneCount(), "A feature longer than any lane");
        _storage.lane(t.size()).get(t, params);
        const uint16_t u = params.classesWithFeature();
        if (u == 0) continue;
        ++found;
        const double P = kernel.featureValues(params.counts().data(), u, params.totalCount(), values.data());
        if (collect) {
            double best = keywords.minimumProbability();
            int32_t taken = -1;
            for (uint16_t i = 0; i < C; ++i) {
                const double q = values[i] / P;
                if (q > best) {
                    best = q;
                    taken = i;
                }
            }
            if (taken >= 0) {
                const char* token = params.featurePtr();
                ASSERT_DESC(token != nullptr, "Constructing a keyword with null ptr");
                keywords.offer(Keyword{token, t.size(), best, entry.second, classes[taken].name.c_str()});
            }
        }
        kernel.addValues(values.data(), entry.second);
    }

    kernel.finish(values.data());
    result.textCoverage = tokens.empty() ? 0.0 : static_cast<double>(found) / static_cast<double>(tokens.size());
    for (uint16_t i = 0; i < C; ++i) {
        checkProbability(*_callback, values[i]);
        result.setProbability(classes[i].name, values[i]);
    }
}

std::vector<ClassInformation> ClassifierImpl::getInformation() const {
    std::vector<ClassInformation> information;
    information.reserve(_storage.classes().size());
    for (const storage::ClassInfo& record : _storage.classes()) {
        information.push_back(ClassInformation{record.name, record._unique, record._count});
    }
    return information;
}

uint64_t ClassifierImpl::memoryBound(const TextFeatures& text, Call call, uint64_t maxKeywords) const {
    const bool keywords = call == Call::CLASSIFY_KEYWORDS;
    const KeywordExtractor words = keywordExtractor();
    const FeatureExtractor& extractor = keywords ? static_cast<const FeatureExtractor&>(words) : *_extractor;
    FeatureTally tally;
    uint64_t bytes = SMALL;
    if (const TextFeatures::Extraction* kept =
            text.extraction(keywords ? keywordKind() : _featureExtractorVersion, extractor.maxTokenSize())) {
        if (call == Call::TRAIN) {
            for (const auto& entry : kept->tokens) tally.noteFeature(entry.first.data(), entry.first.size());
        }
    } else {
        // A short text is bounded by its length alone: the pass over it would
        // cost a part of the call for a bound that matters little.
        if (text.text().size() <= SHORT_TEXT) {
            tally = FeatureTally::forAnyText(text.text().size(), extractor.maxTokenSize());
        } else {
            extractor.tally(text.text(), tally);
        }
        bytes += TextFeatures::extractionBound(tally);
    }
    const std::vector<storage::ClassInfo>& classes = _storage.classes();
    uint64_t names = 0;
    for (const storage::ClassInfo& record : classes) names += util::heapBytesOf(record.name);
    // A classification of every class, and the work arrays of a value per
    // class.
    const uint64_t classification =
        TextFeatures::classificationBytes(classes.size(), names) + classes.size() * 4 * sizeof(double);
    switch (call) {
        case Call::CLASSIFY:
            // The one kept, and the caller's.
            return bytes + 2 * classification;
        case Call::CLASSIFY_KEYWORDS:
            // A classification for scratch; the collector kept, and the
            // caller's.
            return bytes + classification + 2 * TextFeatures::keywordsBytes(maxKeywords);
        case Call::TRAIN: {
            // A feature adds at most one row to the lane of its length, and
            // that row to the training data.
            uint64_t rows[FeatureTally::LENGTHS];
            uint64_t written = 0;
            for (std::size_t length = 0; length < FeatureTally::LENGTHS; ++length) {
                rows[length] = tally.distinct(length);
                written += rows[length] * storage::laneRowSize(length);
            }
            return bytes + _storage.growthBound(rows) + written;
        }
        case Call::UNTRAIN:
            return bytes + _storage.compactionBound();
    }
    return bytes;
}

uint64_t ClassifierImpl::memoryUse() const {
    return util::heapBlockBytes(sizeof(*this)) + _storage.memoryUse();
}

uint64_t ClassifierImpl::trainingDataSize() const {
    return sizeof(DATA_VERSION) + sizeof(_featureExtractorVersion) + sizeof(_alpha) + _storage.writtenSize();
}

void ClassifierImpl::getTrainingData(std::vector<char>& out) const {
    using util::database::writePrimitive;
    out.clear();
    out.reserve(static_cast<std::size_t>(trainingDataSize()));
    writePrimitive(std::back_inserter(out), DATA_VERSION);
    writePrimitive(std::back_inserter(out), _featureExtractorVersion);
    writePrimitive(std::back_inserter(out), _alpha);
    _storage.write(out);
}

bool ClassifierImpl::isValidAlpha(double alpha) { return std::isfinite(alpha) && alpha >= 0.0; }

void ClassifierImpl::parseTrainingData(util::database::DataView& reader) {
    const uint32_t featureExtractorVersion = reader.getNextPrimitive<uint32_t>();
    const double alpha = reader.getNextPrimitive<double>();
    // The header takes effect as a whole, once its extractor exists.
    std::unique_ptr<FeatureExtractor> extractor = createFeatureExtractor(featureExtractorVersion);
    // Any other smoothing makes every classification a NaN or an infinity.
    if (!isValidAlpha(alpha)) {
        throw ClassifierException(std::string(CORRUPT_DATA) +
                                  "The smoothing value is not a finite number of 0 or above.");
    }
    _dataVersion = DATA_VERSION;
    _featureExtractorVersion = featureExtractorVersion;
    _alpha = alpha;
    _extractor = std::move(extractor);

    // Damaged data must never reach the lanes' assumptions. Bytes after the
    // last lane block are damage too: refused here, they can never stop a
    // program later.
    const char* reason = _storage.read(reader);
    if (!reason && !reader.atEnd()) reason = "Bytes follow the last lane block.";
    if (reason) {
        _storage.clear();
        throw ClassifierException(std::string(CORRUPT_DATA) + reason);
    }
}

void ClassifierImpl::setTrainingData(const std::vector<char>& data) {
    changed();
    _storage.clear();
    if (data.empty()) throw ClassifierException("Trying to load classifier with empty training data.");
    try {
        // Version-5 data is read in place: only its rows are copied, into the
        // lanes.
        util::database::DataView reader(data.data(), data.size());
        const uint32_t version = reader.getNextPrimitive<uint32_t>();
        switch (version) {
            case 3:
            case 4: {
                std::vector<char> converted;
                converted.reserve(data.size());
                storage::migrate(data, converted);
                util::database::DataView convertedReader(converted.data(), converted.size());
                if (convertedReader.getNextPrimitive<uint32_t>() != DATA_VERSION) {
                    throw ClassifierException("Expected version 5 data to deserialize");
                }
                parseTrainingData(convertedReader);
                break;
            }
            case DATA_VERSION:
                parseTrainingData(reader);
                break;
            default: {
                util::FixedStream<4096> message;
                message << "Trying to set the training data with a version that is not valid (" << version
                        << "). Aborting.";
                throw ClassifierException(message.c_str());
            }
        }
    } catch (const util::database::DatabaseReaderException& error) {
        _storage.clear();
        throw ClassifierException(std::string(CORRUPT_DATA) + error.what());
    } catch (...) {
        _storage.clear();
        throw;
    }
}


void ClassifierImpl::check(bool condition, const char* description, const char* file, uint32_t line) const {
    check(*_callback, condition, description, file, line);
}

void ClassifierImpl::check(Callback& callback, bool condition, const char* description, const char* file,
                           uint32_t line) {
    if (!condition) callback.assertion("ClassifierImpl failure", description, file, line);
}

void ClassifierImpl::checkProbability(Callback& callback, double probability) {
    const char* const description = PROBABILITY_INVALID;
    const char* const file = SOURCE_FILE;
    const uint32_t line = PROBABILITY_CHECK_LINE;
    if (!std::isfinite(probability)) {
        util::FixedStream<4096> text;
        text << "A probability is not fininte. " << description;
        check(callback, false, text.c_str(), file, line);
    }
    if (std::isnan(probability)) {
        util::FixedStream<4096> text;
        text << "A probability is not a number. " << description;
        check(callback, false, text.c_str(), file, line);
    }
    if (!(probability >= 0.0 && probability <= 1.0)) {
        util::FixedStream<4096> text;
        text << "A probability is not between 0 and 1 inclusive. " << description;
        check(callback, false, text.c_str(), file, line);
    }
}

void ClassifierImpl::merge(const ClassifierImpl& other) {
    ASSERT_DESC(&other != this, "Merging a classifier into itself");
    changed();
    const std::vector<storage::ClassInfo>& theirs = other._storage.classes();
    // What can be refused is refused before anything changes. Each class of
    // other holds what its rows add up to, so totals that fit keep every
    // row within 32 bits.
    std::size_t newClasses = 0;
    for (const storage::ClassInfo& record : theirs) {
        const storage::ClassInfo* mine = _storage.findClass(record.name);
        if (!mine && _storage.classes().size() + ++newClasses > storage::FeatureSet::MAX_CLASSES) {
            throw storage::FeatureSet::tooManyClasses(record.name);
        }
        if (static_cast<uint64_t>(mine ? mine->_count : 0) + record._count > UINT32_MAX) {
            throw storage::FeatureSet::countOverflow(record.name);
        }
    }
    const std::size_t classesBefore = _storage.classes().size();
    std::vector<storage::ClassInfo*> target;
    uint64_t merged = 0;
    try {
        for (const storage::ClassInfo& record : theirs) {
            if (!_storage.findClass(record.name)) _storage.addClass(record.name);
        }
        // Rows name their class by index; look each name up once. The
        // records stay in place from here on, as no class is added any more.
        target.resize(theirs.size());
        for (std::size_t i = 0; i < theirs.size(); ++i) target[i] = _storage.findClass(theirs[i].name);
        for (auto row = storage::FeatureIterator::first(other._storage); !row.atEnd(); ++row, ++merged) {
            const uint16_t index = row.classIndex();
            ASSERT_DESC(index < target.size(), "A row of a class that does not exist");
            _storage.add(*target[index], row.feature(), row.count());
        }
    } catch (...) {
        // The failed step changed nothing; the rows before it and the
        // classes this merge added are taken back.
        auto row = storage::FeatureIterator::first(other._storage);
        for (uint64_t i = 0; i < merged; ++i, ++row) {
            _storage.remove(*target[row.classIndex()], row.feature(), row.count());
        }
        _storage.dropClassesFrom(classesBefore);
        throw;
    }
}

}  // namespace classifier
}  // namespace borvane
