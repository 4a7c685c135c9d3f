// Throughput of the classifier's hot paths, each beside a baseline measured
// in the same run:
//   training (feature-extractor version 6)  vs counting the same tokens in a
//                                              std::unordered_map
//   classification                           vs the formula's logarithms and
//                                              powers alone
//   loading training data (checks included)  vs memcpy of its bytes
// The texts are synthetic: Zipf-distributed words over a fixed vocabulary,
// with a skew per class so that classes differ.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "classifier/ClassifierImpl.h"
#include "classifier/FeatureExtractor.h"
#include "classifier/storage/FeatureParameters.h"

using namespace borvane::classifier;

namespace {

struct Corpus {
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

Corpus makeCorpus(std::size_t documents, std::size_t classes, std::size_t wordsPerDocument, std::size_t vocabulary,
                  unsigned seed) {
    // One vocabulary for every corpus of a size, so that test texts share the
    // words of the training texts.
    std::mt19937 wordRandom(static_cast<unsigned>(vocabulary));
    const std::vector<std::string> words = makeVocabulary(vocabulary, wordRandom);
    std::mt19937 random(seed);
    Zipf zipf(vocabulary, random);
    // The words each class favours, the same for every corpus.
    std::vector<std::vector<std::size_t>> skew(classes);
    for (auto& order : skew) {
        order.resize(vocabulary);
        for (std::size_t i = 0; i < vocabulary; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), wordRandom);
    }
    const char* separators[] = {" ", " ", " ", " ", " ", ", ", ". ", "\n", " (", ") ", "! "};
    Corpus corpus;
    for (std::size_t d = 0; d < documents; ++d) {
        const uint32_t label = static_cast<uint32_t>(d % classes);
        std::string text;
        for (std::size_t w = 0; w < wordsPerDocument; ++w) {
            std::size_t rank = zipf();
            const std::string& word = words[(random() & 1) ? skew[label][rank] : rank];
            if (random() % 10 == 0) {
                text += static_cast<char>(word[0] - 'a' + 'A');
                text.append(word, 1, std::string::npos);
            } else {
                text += word;
            }
            text += separators[random() % (sizeof(separators) / sizeof(separators[0]))];
        }
        corpus.bytes += text.size();
        corpus.documents.push_back(std::move(text));
        corpus.labels.push_back(label);
    }
    return corpus;
}

const Corpus& smallCorpus() {
    static const Corpus corpus = makeCorpus(2000, 3, 300, 30000, 1);
    return corpus;
}

std::string className(uint32_t label) { return "class" + std::to_string(label); }

std::unique_ptr<ClassifierImpl> train(const Corpus& corpus, std::size_t classes, uint32_t version) {
    auto classifier = std::make_unique<ClassifierImpl>(nullptr, version, 0.05);
    for (uint32_t c = 0; c < classes; ++c) classifier->addClass(className(c));
    for (std::size_t d = 0; d < corpus.documents.size(); ++d) {
        classifier->train(className(corpus.labels[d]), corpus.documents[d]);
    }
    classifier->compact();
    return classifier;
}

const Corpus& classCorpus(std::size_t classes) {
    static std::map<std::size_t, Corpus> corpora;
    auto it = corpora.find(classes);
    if (it == corpora.end()) it = corpora.emplace(classes, makeCorpus(classes * 100, classes, 300, 30000, 7)).first;
    return it->second;
}

const ClassifierImpl& trainedClassifier(std::size_t classes) {
    static std::map<std::size_t, std::unique_ptr<ClassifierImpl>> trained;
    auto& slot = trained[classes];
    if (!slot) slot = train(classCorpus(classes), classes, 5);
    return *slot;
}

// --- feature extraction ---------------------------------------------------

void BM_Extract(benchmark::State& state) {
    const Corpus& corpus = smallCorpus();
    auto extractor = createFeatureExtractor(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        for (const std::string& text : corpus.documents) {
            TokenCounts counts;
            extractor->extract(text, counts);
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
    const Corpus& corpus = smallCorpus();
    bool delimiter[256] = {};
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
                if (i == start) continue;
                token.assign(text, start, std::min<std::size_t>(i - start, 30));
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
    const Corpus& corpus = smallCorpus();
    for (auto _ : state) {
        auto classifier = train(corpus, 3, static_cast<uint32_t>(state.range(0)));
        benchmark::DoNotOptimize(classifier.get());
        state.PauseTiming();
        classifier.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
}
BENCHMARK(BM_Train)->DenseRange(3, 7)->Unit(benchmark::kMillisecond);

// --- classification -------------------------------------------------------

void BM_Classify(benchmark::State& state) {
    const std::size_t classes = static_cast<std::size_t>(state.range(0));
    const ClassifierImpl& classifier = trainedClassifier(classes);
    const Corpus test = makeCorpus(200, classes, 300, 30000, 11);
    for (auto _ : state) {
        for (const std::string& text : test.documents) {
            Classification result;
            classifier.classify(text, result);
            benchmark::DoNotOptimize(result.textCoverage);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * test.documents.size()));
}
BENCHMARK(BM_Classify)->Arg(3)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

// The baseline: for every known token of the same texts, the logarithms and
// powers the formula needs for every class, with the lookups done before
// timing starts.
void BM_ClassifyBaselineArithmetic(benchmark::State& state) {
    const std::size_t classes = static_cast<std::size_t>(state.range(0));
    const ClassifierImpl& classifier = trainedClassifier(classes);
    const Corpus test = makeCorpus(200, classes, 300, 30000, 11);
    struct Known {
        double k, u, T;
        std::vector<double> c;
    };
    std::vector<std::vector<Known>> documents;
    storage::FeatureParameters params(classes);
    for (const std::string& text : test.documents) {
        TokenCounts tokens;
        classifier.featureExtractor().extract(text, tokens);
        std::vector<Known> known;
        for (const auto& [token, k] : tokens) {
            classifier.featureSet().lane(token.size()).get(token, params);
            if (params.classesWithFeature() == 0) continue;
            known.push_back(Known{double(k), double(params.classesWithFeature()), double(params.totalCount()),
                                  std::vector<double>(params.counts().begin(), params.counts().end())});
        }
        documents.push_back(std::move(known));
    }
    const double C = static_cast<double>(classes);
    const double alpha = 0.05;
    std::vector<double> s(classes);
    for (auto _ : state) {
        for (const auto& known : documents) {
            std::fill(s.begin(), s.end(), 0.0);
            for (const Known& t : known) {
                const double w = std::log(C / t.u) + 1.0;
                for (std::size_t i = 0; i < classes; ++i) {
                    const double p = std::pow(w * t.c[i] + alpha, 0.05) / (w * (t.T - t.c[i]) + 0.6);
                    s[i] += std::log(p) * t.k;
                }
            }
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * documents.size()));
}
BENCHMARK(BM_ClassifyBaselineArithmetic)->Arg(3)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

// --- training data --------------------------------------------------------

const std::vector<char>& largeTrainingData() {
    static std::vector<char> data;
    if (data.empty()) {
        const Corpus corpus = makeCorpus(6000, 20, 300, 100000, 3);
        train(corpus, 20, 5)->getTrainingData(data);
    }
    return data;
}

void BM_WriteTrainingData(benchmark::State& state) {
    ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.setTrainingData(largeTrainingData());
    std::vector<char> out;
    for (auto _ : state) {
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
        classifier.setTrainingData(data);
        benchmark::DoNotOptimize(&classifier);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_LoadTrainingData)->Unit(benchmark::kMillisecond);

void BM_LoadBaselineMemcpy(benchmark::State& state) {
    const std::vector<char>& data = largeTrainingData();
    std::vector<char> copy(data.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_LoadBaselineMemcpy)->Unit(benchmark::kMillisecond);

// --- memory ---------------------------------------------------------------

// Heap bytes per stored row, before compaction (rows in the hash sets) and
// after it (packed rows).
void BM_MemoryPerRow(benchmark::State& state) {
    const Corpus& corpus = smallCorpus();
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t before = mallinfo2().uordblks;
        ClassifierImpl classifier(nullptr, 5, 0.05);
        for (uint32_t c = 0; c < 3; ++c) classifier.addClass(className(c));
        for (std::size_t d = 0; d < corpus.documents.size(); ++d) {
            classifier.train(className(corpus.labels[d]), corpus.documents[d]);
        }
        const std::size_t pending = mallinfo2().uordblks - before;
        classifier.compact();
        malloc_trim(0);
        const std::size_t compact = mallinfo2().uordblks - before;
        uint64_t rows = 0;
        uint64_t packed = 0;
        for (std::size_t n = 0; n < classifier.featureSet().laneCount(); ++n) {
            const storage::LaneBase& lane = classifier.featureSet().lane(n);
            uint64_t laneRows = (lane.writtenSize() - 4) / storage::laneRowSize(n);
            rows += laneRows;
            packed += laneRows * storage::laneRowSize(n);
        }
        state.counters["rows"] = static_cast<double>(rows);
        state.counters["packedBytesPerRow"] = static_cast<double>(packed) / static_cast<double>(rows);
        state.counters["heapBytesPerRowCompact"] = static_cast<double>(compact) / static_cast<double>(rows);
        state.counters["heapBytesPerRowPending"] = static_cast<double>(pending) / static_cast<double>(rows);
    }
}
BENCHMARK(BM_MemoryPerRow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
