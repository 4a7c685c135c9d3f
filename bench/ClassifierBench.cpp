// Throughput of the classifier's hot paths, each beside a baseline measured
// in the same run:
//   training (feature-extractor version 6)  vs counting the same tokens in a
//                                              std::unordered_map
//   classification in a model of realistic  vs the same extraction, lookups
//   size (hundreds of thousands of features)    in a std::unordered_map of
//                                              the model's rows and the same
//                                              arithmetic (the kernel)
//   the corpus tool's cross-validation       vs training each rotation's
//                                              classifier and classifying
//                                              through the library
//   loading training data (checks included)  vs memcpy of its bytes
// The texts are synthetic: Zipf-distributed words over a fixed vocabulary,
// with a skew per class so that classes differ. The classification and
// cross-validation benchmarks run five times (the slow baseline three), each
// run lasting at least a second; compare the medians.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "classifier/ClassificationKernel.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/FeatureExtractor.h"
#include "classifier/FeatureHash.h"
#include "classifier/storage/FeatureIterator.h"
#include "corpustool/Corpus.h"
#include "corpustool/CorpusFeatures.h"
#include "corpustool/CrossValidation.h"

using namespace borvane::classifier;

namespace {

struct TextSet {
    std::vector<std::string> documents;
    std::vector<uint32_t> labels;
    uint64_t bytes = 0;
};

// A vocabulary of random lower-case words, 2 to 12 letters.
std::vector<std::string> makeVocabulary(std::size_t size, std::mt19937& random) {
    std::vector<std::string> words;
    std::uniform_int_distribution<int> length(2, 12);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (std::size_t i = 0; i < size; ++i) {
        std::string word(static_cast<std::size_t>(length(random)), 'a');
        for (char& c : word) c = static_cast<char>(letter(random));
        words.push_back(word);
    }
    return words;
}

// Word ranks with a Zipf distribution (exponent 1).
class Zipf {
public:
    Zipf(std::size_t n, std::mt19937& random) : _random(random) {
        double sum = 0;
        for (std::size_t i = 1; i <= n; ++i) _cumulative.push_back(sum += 1.0 / static_cast<double>(i));
        for (double& c : _cumulative) c /= sum;
    }
    std::size_t operator()() {
        double u = std::uniform_real_distribution<double>(0.0, 1.0)(_random);
        return static_cast<std::size_t>(std::lower_bound(_cumulative.begin(), _cumulative.end(), u) -
                                        _cumulative.begin());
    }

private:
    std::vector<double> _cumulative;
    std::mt19937& _random;
};

// Builds a deterministic corpus: the same vocabulary size always yields the same words and class
// skews, and the seed only changes which words and separators each text draws.
TextSet makeCorpus(std::size_t documents, std::size_t classes, std::size_t wordsPerDocument, std::size_t vocabulary,
                  unsigned seed) {
    // One vocabulary for every corpus of a size, so that test texts share the
    // words of the training texts.
    std::mt19937 wordRandom(static_cast<unsigned>(vocabulary));
    const std::vector<std::string> words = makeVocabulary(vocabulary, wordRandom);
    std::mt19937 random(seed);
    // Draws from the seeded generator, so the ranks, like the separator choices below, vary with
    // the seed.
    Zipf zipf(vocabulary, random);
    // The words each class favours, the same for every corpus.
    std::vector<std::vector<std::size_t>> skew(classes);
    // Each class gets its own permutation of the word indices. A Zipf rank r then names word
    // skew[label][r] for that class, so each class's most frequent words differ.
    for (auto& order : skew) {
        order.resize(vocabulary);
        for (std::size_t i = 0; i < vocabulary; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), wordRandom);
    }
    const char* separators[] = {" ", " ", " ", " ", " ", ", ", ". ", "\n", " (", ") ", "! "};
    TextSet corpus;
    for (std::size_t d = 0; d < documents; ++d) {
        // Labels go round-robin: with 3 classes, documents 0, 1, 2, 3 get labels 0, 1, 2, 0, so
        // every class has about the same number of texts.
        const uint32_t label = static_cast<uint32_t>(d % classes);
        std::string text;
        for (std::size_t w = 0; w < wordsPerDocument; ++w) {
            std::size_t rank = zipf();
            // A coin flip on the low bit: half the words come from the class's permuted order,
            // half from the shared order. The classes overlap but still differ.
            const std::string& word = words[(random() & 1) ? skew[label][rank] : rank];
            // About one word in ten is written with a capital first letter, so the extractors'
            // lower-casing has work to do.
            if (random() % 10 == 0) {
                text += static_cast<char>(word[0] - 'a' + 'A');
                text.append(word, 1, std::string::npos);
            } else {
                text += word;
            }
            // A plain space is five of the eleven entries, so it is picked about 45% of the time.
            // The others add punctuation, newlines and brackets.
            text += separators[random() % (sizeof(separators) / sizeof(separators[0]))];
        }
        // The total text size, used as the bytes processed by the extraction and training
        // benchmarks.
        corpus.bytes += text.size();
        corpus.documents.push_back(std::move(text));
        corpus.labels.push_back(label);
    }
    return corpus;
}

const TextSet& smallCorpus() {
    // Built once, on the first call, and shared by every benchmark that uses it.
    static const TextSet corpus = makeCorpus(2000, 3, 300, 30000, 1);
    return corpus;
}

std::string className(uint32_t label) { return "class" + std::to_string(label); }

std::unique_ptr<ClassifierImpl> train(const TextSet& corpus, std::size_t classes, uint32_t version) {
    // Each class is added before any text is trained into it. The model is compacted after the
    // last text, so the returned classifier holds only packed rows.
    auto classifier = std::make_unique<ClassifierImpl>(nullptr, version, 0.05);
    for (uint32_t c = 0; c < classes; ++c) classifier->addClass(className(c));
    for (std::size_t d = 0; d < corpus.documents.size(); ++d) {
        classifier->train(className(corpus.labels[d]), corpus.documents[d]);
    }
    classifier->compact();
    return classifier;
}

// The training texts of a model of realistic size: with word pairs and
// prefixes (version 5) a few hundred thousand features, far more than the
// caches hold.
const TextSet& classCorpus(std::size_t classes) {
    static std::map<std::size_t, TextSet> corpora;
    auto it = corpora.find(classes);
    // Lazily built, one corpus per class count. Entries of a std::map keep their address, so
    // references returned earlier stay valid when another count is added.
    if (it == corpora.end()) it = corpora.emplace(classes, makeCorpus(3000, classes, 500, 120000, 7)).first;
    return it->second;
}

const ClassifierImpl& trainedClassifier(std::size_t classes) {
    static std::map<std::size_t, std::unique_ptr<ClassifierImpl>> trained;
    // operator[] inserts an empty slot on the first request for a class count. The model is then
    // trained once (version 5) and reused by every run.
    auto& slot = trained[classes];
    if (!slot) slot = train(classCorpus(classes), classes, 5);
    return *slot;
}

// Texts to classify: other texts of the same vocabulary and classes.
const TextSet& testTexts(std::size_t classes) {
    static std::map<std::size_t, TextSet> texts;
    auto it = texts.find(classes);
    // Seed 11 and the same 120000-word vocabulary as the training corpus give new texts over the
    // same words and class skews.
    if (it == texts.end()) it = texts.emplace(classes, makeCorpus(300, classes, 500, 120000, 11)).first;
    return it->second;
}

// --- feature extraction ---------------------------------------------------

void BM_Extract(benchmark::State& state) {
    const TextSet& corpus = smallCorpus();
    // The argument is the extractor version, from 3 to 7 as registered below.
    auto extractor = createFeatureExtractor(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        for (const std::string& text : corpus.documents) {
            TokenCounts counts;
            extractor->extract(text, counts);
            // Keeps the compiler from dropping the extraction, whose result is otherwise unused.
            benchmark::DoNotOptimize(counts.size());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
}
BENCHMARK(BM_Extract)->DenseRange(3, 7)->Unit(benchmark::kMillisecond);

// --- training -------------------------------------------------------------

// The baseline: the same tokens (lower-cased, split on the version 6
// delimiters, cut to 30 bytes) counted in one plain map.
void BM_TrainBaselineCountTokens(benchmark::State& state) {
    const TextSet& corpus = smallCorpus();
    bool delimiter[256] = {};
    // A lookup table of the delimiter bytes. A comma is not among them, so "word," stays one token
    // with its comma.
    for (unsigned char c : std::string("\t\n\r !()./")) delimiter[c] = true;
    for (auto _ : state) {
        std::unordered_map<std::string, uint32_t> counts;
        std::string token;
        for (const std::string& text : corpus.documents) {
            std::size_t i = 0;
            while (i < text.size()) {
                while (i < text.size() && delimiter[static_cast<unsigned char>(text[i])]) ++i;
                std::size_t start = i;
                while (i < text.size() && !delimiter[static_cast<unsigned char>(text[i])]) ++i;
                // Only happens when the text ends in delimiters; the outer loop then exits because
                // i has reached the end.
                if (i == start) continue;
                // Tokens longer than 30 bytes are cut: a 40-byte run keeps its first 30 bytes.
                token.assign(text, start, std::min<std::size_t>(i - start, 30));
                // Lower-cases ASCII letters only, by adding 32: 'Q' becomes 'q'. Other bytes stay
                // as they are.
                for (char& c : token) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
                ++counts[token];
            }
        }
        benchmark::DoNotOptimize(counts.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
}
BENCHMARK(BM_TrainBaselineCountTokens)->Unit(benchmark::kMillisecond);

void BM_Train(benchmark::State& state) {
    const TextSet& corpus = smallCorpus();
    for (auto _ : state) {
        // The argument is the feature-extractor version passed to train, 3 to 7.
        auto classifier = train(corpus, 3, static_cast<uint32_t>(state.range(0)));
        benchmark::DoNotOptimize(classifier.get());
        // Destroying the model is left out of the timing, so only adding classes, training and
        // compacting are measured.
        state.PauseTiming();
        classifier.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
}
BENCHMARK(BM_Train)->DenseRange(3, 7)->Unit(benchmark::kMillisecond);

// --- classification -------------------------------------------------------

// Five runs of at least a second each, reported as mean, median and spread.
void repeated(benchmark::internal::Benchmark* run) {
    // Each benchmark that applies this runs five times, each run lasting at least a second; only
    // the aggregates are reported.
    run->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
}

void BM_Classify(benchmark::State& state) {
    const std::size_t classes = static_cast<std::size_t>(state.range(0));
    // Training (and building the test texts) happens on the first call, before the timed loop, so
    // it is never measured.
    const ClassifierImpl& classifier = trainedClassifier(classes);
    const TextSet& test = testTexts(classes);
    for (auto _ : state) {
        for (const std::string& text : test.documents) {
            Classification result;
            classifier.classify(text, result);
            benchmark::DoNotOptimize(result.textCoverage);
        }
    }
    uint64_t rows = 0;
    for (std::size_t n = 0; n < classifier.featureSet().laneCount(); ++n) {
        // Counts the rows of each lane from its written size and that lane's row size. The counter
        // reports the model's size next to the timings.
        rows += (classifier.featureSet().lane(n).writtenSize() - 4) / storage::laneRowSize(n);
    }
    state.counters["modelRows"] = static_cast<double>(rows);
    // Items are texts: the time per item is the time to classify one text.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * test.documents.size()));
}
BENCHMARK(BM_Classify)->Arg(5)->Arg(20)->Apply(repeated);

// The baseline: the same texts cut by the same extractor, each feature
// looked up in a std::unordered_map that holds the model's counts per
// feature, and the same arithmetic through the same kernel; the result is
// written as classify writes it.
void BM_ClassifyBaselineHashMap(benchmark::State& state) {
    const std::size_t classes = static_cast<std::size_t>(state.range(0));
    const ClassifierImpl& classifier = trainedClassifier(classes);
    const TextSet& test = testTexts(classes);
    std::unordered_map<std::string, std::vector<uint32_t>, FeatureHash> model;
    // Copies the model into the map once, outside the timed loop. Each row carries one class's
    // count for one feature.
    for (auto row = storage::FeatureIterator::first(classifier.featureSet()); !row.atEnd(); ++row) {
        std::vector<uint32_t>& counts = model[std::string(row.feature())];
        // Sizing to the class count leaves counts already set for other classes unchanged, because
        // the size is the same on each later row.
        counts.resize(classes);
        counts[row.classIndex()] = row.count();
    }
    const std::vector<storage::ClassInfo>& infos = classifier.featureSet().classes();
    ClassificationKernel kernel;
    std::vector<double> values(classes);
    for (auto _ : state) {
        for (const std::string& text : test.documents) {
            TokenCounts tokens;
            classifier.featureExtractor().extract(text, tokens);
            // The kernel is reset for every text, so each text's values start from the class infos
            // and alpha alone.
            kernel.reset(infos, classifier.alpha());
            kernel.begin();
            uint64_t found = 0;
            for (const auto& [token, k] : tokens) {
                auto it = model.find(token);
                if (it == model.end()) continue;
                ++found;
                // For each found feature, known is the number of classes that have a count and
                // total is their sum. With counts {3, 0, 5}, known is 2 and total is 8.
                uint16_t known = 0;
                uint32_t total = 0;
                for (uint32_t c : it->second) {
                    known = static_cast<uint16_t>(known + (c > 0));
                    total += c;
                }
                kernel.featureValues(it->second.data(), known, total, values.data());
                // The feature's values are added once per occurrence count k in the text.
                kernel.addValues(values.data(), k);
            }
            kernel.finish(values.data());
            Classification result;
            // The share of the text's distinct tokens found in the model: 40 of 50 tokens gives
            // 0.8.
            result.textCoverage = static_cast<double>(found) / static_cast<double>(tokens.size());
            for (std::size_t i = 0; i < classes; ++i) result.setProbability(infos[i].name, values[i]);
            benchmark::DoNotOptimize(result.textCoverage);
        }
    }
    state.counters["modelFeatures"] = static_cast<double>(model.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * test.documents.size()));
}
BENCHMARK(BM_ClassifyBaselineHashMap)->Arg(5)->Arg(20)->Apply(repeated);

// --- cross-validation -----------------------------------------------------

// A corpus of the tool, in memory.
class MemoryCorpus final : public Corpus {
public:
    // _classes starts with one default entry per class. Each document is filed under its label,
    // with its index as its path.
    MemoryCorpus(const TextSet& texts, std::size_t classes) : _classes(classes) {
        for (std::size_t c = 0; c < classes; ++c) _classes[c].name = className(static_cast<uint32_t>(c));
        for (std::size_t d = 0; d < texts.documents.size(); ++d) {
            Document document;
            document.path = std::to_string(d);
            document.text = texts.documents[d];
            document.classIndex = texts.labels[d];
            _classes[texts.labels[d]].documents.push_back(std::move(document));
        }
        // The total over all classes, reported by documentCount.
        _count = texts.documents.size();
    }
    const std::vector<CorpusClass>& classes() const override { return _classes; }
    uint64_t documentCount() const override { return _count; }
    const CorpusClass& getClass(const std::string& name) const override {
        // Class names come from className, "class" plus a number. Skipping those five letters
        // leaves the number: "class3" gives index 3.
        return _classes[static_cast<std::size_t>(std::stoul(name.substr(5)))];
    }

private:
    std::vector<CorpusClass> _classes;
    uint64_t _count = 0;
};

const MemoryCorpus& crossValidationCorpus() {
    // 3000 texts over 5 classes, built once. The shared corpus holds copies of the texts.
    static const MemoryCorpus corpus(makeCorpus(3000, 5, 500, 120000, 13), 5);
    return corpus;
}

// The tool's 10-fold cross-validation of 3,000 texts, extraction included.
void BM_CrossValidation(benchmark::State& state) {
    const MemoryCorpus& corpus = crossValidationCorpus();
    for (auto _ : state) {
        // Receives the tool's output, so no printing is timed.
        std::ostringstream quiet;
        CrossValidation validation(corpus, quiet, 5, 0.05);
        TestResults results;
        // The cache is built first, then the folds run against it in the same results.
        validation.buildCache(results);
        validation.run(results);
        benchmark::DoNotOptimize(results.results.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.documentCount()));
}
BENCHMARK(BM_CrossValidation)->Apply(repeated)->UseRealTime();

// The baseline: the same folds through the library, each text cut once,
// each rotation's classifier trained on its training texts and classifying
// its test texts.
void BM_CrossValidationBaselineClassifiers(benchmark::State& state) {
    const MemoryCorpus& corpus = crossValidationCorpus();
    for (auto _ : state) {
        auto extractor = createFeatureExtractor(5);
        // Features are grouped by class in corpus order, so features[c][i] belongs to the class's
        // i-th document.
        std::vector<std::vector<TokenCounts>> features(corpus.classes().size());
        for (std::size_t c = 0; c < corpus.classes().size(); ++c) {
            for (const Document& document : corpus.classes()[c].documents) {
                // Each document gets its own token counts, which the extractor then fills.
                features[c].push_back(freshTokenCounts());
                extractor->extract(document.text, features[c].back());
            }
        }
        std::vector<Classification> results;
        // Ten rotations, the same fold count passed to isTestDocument. Each rotation trains a
        // fresh classifier, so no counts carry over.
        for (uint32_t rotation = 0; rotation < 10; ++rotation) {
            ClassifierImpl classifier(nullptr, 5, 0.05);
            for (std::size_t c = 0; c < features.size(); ++c) {
                classifier.addClass(corpus.classes()[c].name);
                for (std::size_t i = 0; i < features[c].size(); ++i) {
                    // Only documents outside this rotation's test fold are trained.
                    if (!CrossValidation::isTestDocument(rotation, features[c].size(), i, 10)) {
                        classifier.trainTokens(corpus.classes()[c].name, features[c][i]);
                    }
                }
            }
            // Compacted before classifying, as train does, so both sides classify from packed
            // rows.
            classifier.compact();
            for (std::size_t c = 0; c < features.size(); ++c) {
                for (std::size_t i = 0; i < features[c].size(); ++i) {
                    // The complement of the training filter: only this rotation's test documents
                    // are classified.
                    if (!CrossValidation::isTestDocument(rotation, features[c].size(), i, 10)) continue;
                    results.emplace_back();
                    classifier.classifyTokens(features[c][i], results.back());
                }
            }
        }
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.documentCount()));
}
// One pass lasts seconds: three of them give a stable median.
BENCHMARK(BM_CrossValidationBaselineClassifiers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// --- training data --------------------------------------------------------

const std::vector<char>& largeTrainingData() {
    static std::vector<char> data;
    // Built on the first call: a 6000-text, 20-class model is trained and its training data
    // written out. The classifier is then destroyed; the bytes stay.
    if (data.empty()) {
        const TextSet corpus = makeCorpus(6000, 20, 300, 100000, 3);
        train(corpus, 20, 5)->getTrainingData(data);
    }
    return data;
}

void BM_WriteTrainingData(benchmark::State& state) {
    ClassifierImpl classifier(nullptr, 5, 0.05);
    // Loads the shared data first, so every iteration writes out the same model.
    classifier.setTrainingData(largeTrainingData());
    std::vector<char> out;
    for (auto _ : state) {
        // The output buffer is reused across iterations; the bytes processed use its size after
        // the last write.
        classifier.getTrainingData(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteTrainingData)->Unit(benchmark::kMillisecond);

void BM_LoadTrainingData(benchmark::State& state) {
    const std::vector<char>& data = largeTrainingData();
    ClassifierImpl classifier(nullptr, 5, 0.05);
    for (auto _ : state) {
        // Loads the same bytes again and again into one classifier, so each iteration replaces the
        // model the previous one loaded.
        classifier.setTrainingData(data);
        benchmark::DoNotOptimize(&classifier);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    // The size of the loaded data, reported beside the throughput.
    state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_LoadTrainingData)->Unit(benchmark::kMillisecond);

void BM_LoadBaselineMemcpy(benchmark::State& state) {
    const std::vector<char>& data = largeTrainingData();
    // Allocated outside the timed loop, so only the copy is measured.
    std::vector<char> copy(data.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::DoNotOptimize(copy.data());
        // Forces the copied bytes to count as written, so the copy cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_LoadBaselineMemcpy)->Unit(benchmark::kMillisecond);

// --- memory ---------------------------------------------------------------

// Heap bytes per stored row, before compaction (rows in the hash sets) and
// after it (packed rows).
void BM_MemoryPerRow(benchmark::State& state) {
    const TextSet& corpus = smallCorpus();
    for (auto _ : state) {
        // Hands free heap memory back to the system before the baseline is read. mallinfo2's
        // uordblks is the number of heap bytes in use, so later differences count what the
        // classifier holds.
        malloc_trim(0);
        const std::size_t before = mallinfo2().uordblks;
        ClassifierImpl classifier(nullptr, 5, 0.05);
        for (uint32_t c = 0; c < 3; ++c) classifier.addClass(className(c));
        for (std::size_t d = 0; d < corpus.documents.size(); ++d) {
            classifier.train(className(corpus.labels[d]), corpus.documents[d]);
        }
        // Heap held after training and before compaction, measured from the same baseline.
        const std::size_t pending = mallinfo2().uordblks - before;
        classifier.compact();
        malloc_trim(0);
        // Trimmed again after compaction, so freed memory does not count. The classifier is still
        // alive here, so its packed rows do.
        const std::size_t compact = mallinfo2().uordblks - before;
        uint64_t rows = 0;
        uint64_t packed = 0;
        for (std::size_t n = 0; n < classifier.featureSet().laneCount(); ++n) {
            const storage::LaneBase& lane = classifier.featureSet().lane(n);
            uint64_t laneRows = (lane.writtenSize() - 4) / storage::laneRowSize(n);
            rows += laneRows;
            // The packed size is rows times each lane's row size. The counters below divide each
            // figure by the total row count.
            packed += laneRows * storage::laneRowSize(n);
        }
        state.counters["rows"] = static_cast<double>(rows);
        state.counters["packedBytesPerRow"] = static_cast<double>(packed) / static_cast<double>(rows);
        state.counters["heapBytesPerRowCompact"] = static_cast<double>(compact) / static_cast<double>(rows);
        state.counters["heapBytesPerRowPending"] = static_cast<double>(pending) / static_cast<double>(rows);
    }
}
// A single iteration: the heap figures come from one training run.
BENCHMARK(BM_MemoryPerRow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
