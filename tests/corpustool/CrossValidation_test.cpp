#include "corpustool/CrossValidation.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "classifier/Classification.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/FeatureExtractor.h"
#include "corpustool/Corpus.h"
#include "corpustool/CorpusFeatures.h"
#include "corpustool/FeatureClassCounts.h"
#include "corpustool/FeatureDictionary.h"

using borvane::classifier::Classification;
using borvane::classifier::ClassifierImpl;
using borvane::classifier::TestResult;
using borvane::classifier::TokenCounts;
using borvane::classifier::CorpusClass;
using borvane::classifier::CorpusFeatures;
using borvane::classifier::CrossValidation;
using borvane::classifier::CutoffResult;
using borvane::classifier::Document;
using borvane::classifier::TestResults;

namespace {

// A corpus made in memory, class by class.
class MemoryCorpus final : public borvane::classifier::Corpus {
public:
    // A class of the given texts, its documents named "<class>/<index>".
    void addClass(const std::string& name, const std::vector<std::string>& texts) {
        CorpusClass corpusClass;
        corpusClass.name = name;
        for (std::size_t d = 0; d < texts.size(); ++d) {
            Document document;
            document.path = name + "/" + std::to_string(d);
            document.text = texts[d];
            document.classIndex = _classes.size();
            corpusClass.documents.push_back(document);
            ++_count;
        }
        _classes.push_back(corpusClass);
    }
    const std::vector<CorpusClass>& classes() const override { return _classes; }
    uint64_t documentCount() const override { return _count; }
    const CorpusClass& getClass(const std::string& name) const override {
        for (const auto& corpusClass : _classes) {
            if (corpusClass.name == name) return corpusClass;
        }
        return _classes.front();
    }

private:
    std::vector<CorpusClass> _classes;
    uint64_t _count = 0;
};

// Class c's document d reads "<class>word<k> ..." with a vocabulary of its
// own.
MemoryCorpus separateCorpus(const std::vector<std::pair<std::string, uint32_t>>& sizes) {
    MemoryCorpus corpus;
    for (const auto& size : sizes) {
        std::vector<std::string> texts(size.second);
        for (uint32_t d = 0; d < size.second; ++d) {
            for (uint32_t w = 0; w < 12; ++w) texts[d] += size.first + "word" + std::to_string((d + w) % 9) + " common ";
        }
        corpus.addClass(size.first, texts);
    }
    return corpus;
}

// Words of a shared vocabulary with a skew per class, in both cases, with
// the delimiters of every feature-extractor version, so that classes share
// features, counts vary and some features of a test document are known to
// no training document. The classes are named class0, class1 ...
MemoryCorpus mixedCorpus(const std::vector<uint32_t>& sizes) {
    MemoryCorpus corpus;
    uint32_t state = 12345;
    auto next = [&state](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    };
    const char* separators[] = {" ", " ", " ", "  ", "\n", ". ", "! ", "(", ") ", "/", "\t", ", "};
    for (std::size_t c = 0; c < sizes.size(); ++c) {
        std::vector<std::string> texts(sizes[c]);
        for (std::string& text : texts) {
            const uint32_t words = 5 + next(60);
            for (uint32_t w = 0; w < words; ++w) {
                const uint32_t roll = next(100);
                std::string word = roll < 40   ? "w" + std::to_string(next(40))
                                   : roll < 75 ? "c" + std::to_string(c) + "x" + std::to_string(next(25))
                                   : roll < 95 ? "rare" + std::to_string(next(400))
                                               : "LongerWordOf" + std::to_string(next(9)) + "Letters";
                if (next(7) == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                text += word + separators[next(sizeof(separators) / sizeof(separators[0]))];
            }
        }
        corpus.addClass("class" + std::to_string(c), texts);
    }
    return corpus;
}

TEST(CrossValidation, FoldRule) {
    struct Case {
        uint64_t documents;
        std::vector<std::vector<uint64_t>> tested;  // per rotation
    } cases[] = {
        {1, {{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}}},
        {3, {{0}, {1}, {2}, {0}, {1}, {2}, {0}, {1}, {2}, {0}}},
        {10, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}}},
        {25, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 13}, {14, 15}, {16, 17}, {18, 19}}},
    };
    for (const Case& c : cases) {
        for (uint32_t rotation = 0; rotation < 10; ++rotation) {
            std::vector<uint64_t> tested;
            for (uint64_t i = 0; i < c.documents; ++i) {
                if (CrossValidation::isTestDocument(rotation, c.documents, i, 10)) tested.push_back(i);
            }
            EXPECT_EQ(c.tested[rotation], tested) << c.documents << " documents, rotation " << rotation;
        }
    }
}

Classification classification(double coverage, const std::vector<std::pair<std::string, double>>& probabilities) {
    Classification result;
    result.textCoverage = coverage;
    for (const auto& entry : probabilities) result.setProbability(entry.first, entry.second);
    return result;
}

TEST(TestResults, EvaluatesCutoffs) {
    TestResults results;
    results.add("a", classification(1.0, {{"a", 0.9}, {"b", 0.1}}), 2);
    results.add("a", classification(0.5, {{"a", 0.4}, {"b", 0.6}}), 4);
    // Equal best probabilities: the class whose name sorts first wins.
    results.add("b", classification(0.0, {{"a", 0.5}, {"b", 0.5}}), 0);
    // No probabilities: its time counts, nothing else.
    results.add("b", Classification(), 6);
    ASSERT_EQ(3u, results.results.size());
    // A result keeps its best class and probability, not every class's.
    struct Recorded {
        const char* reference;
        const char* best;
        double probability;
    } recorded[] = {{"a", "a", 0.9}, {"a", "b", 0.6}, {"b", "a", 0.5}};
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(recorded[r].reference, results.results[r].referenceClass) << r;
        EXPECT_EQ(recorded[r].best, results.results[r].bestClass) << r;
        EXPECT_EQ(recorded[r].probability, results.results[r].bestProbability) << r;
    }
    EXPECT_EQ((std::set<std::string>{"a", "b"}), results.classNames);

    std::vector<CutoffResult> none = borvane::classifier::evaluateCutoffs(results, {});
    ASSERT_EQ(1u, none.size());
    EXPECT_EQ(0.0, none[0].cutoff);
    EXPECT_EQ(0u, none[0].skipped);
    EXPECT_EQ(1u, none[0].matrix.count(0, 0));  // a as a
    EXPECT_EQ(1u, none[0].matrix.count(0, 1));  // a as b
    EXPECT_EQ(1u, none[0].matrix.count(1, 0));  // b as a (tie)
    EXPECT_DOUBLE_EQ(0.5, none[0].meanTextCoverage);
    EXPECT_DOUBLE_EQ(3.0, none[0].meanClassificationTime);
    // Nothing trained or extracted: means of empty lists are not numbers.
    EXPECT_TRUE(std::isnan(none[0].meanTrainingTime));
    EXPECT_TRUE(std::isnan(none[0].meanFeatureExtractionTime));

    std::vector<CutoffResult> some = borvane::classifier::evaluateCutoffs(results, {0.6, 1.0, 0.5});
    ASSERT_EQ(3u, some.size());
    EXPECT_EQ(2u, some[0].skipped);  // 0.6 and 0.5 do not exceed 0.6
    EXPECT_EQ(1u, some[0].matrix.totalSum());
    EXPECT_EQ(3u, some[1].skipped);  // nothing exceeds 1
    EXPECT_EQ(0u, some[1].matrix.totalSum());
    EXPECT_EQ(1u, some[2].skipped);
    EXPECT_DOUBLE_EQ(0.5, some[1].meanTextCoverage);

    // Without any result every mean is 0.
    CutoffResult empty = TestResults().evaluate(0.3);
    EXPECT_EQ(0.3, empty.cutoff);
    EXPECT_TRUE(empty.matrix.classNames().empty());
    EXPECT_EQ(0.0, empty.meanClassificationTime);
    EXPECT_EQ(0.0, empty.meanTrainingTime);
}

TEST(CrossValidation, ExtractsOnceAndRunsTenRotations) {
    const MemoryCorpus corpus = separateCorpus({{"few", 3}, {"many", 25}, {"ten", 10}});
    std::ostringstream out;
    CrossValidation validation(corpus, out, 5, 0.05);
    EXPECT_EQ("WARNING: There are less than k-fold (10) documents in few which only has 3. Those documents will be "
              "used more than once per rotation.\n",
              out.str());
    TestResults results;
    validation.buildCache(results);
    validation.run(results);

    EXPECT_EQ(38u, results.featureExtractionTimes.size());
    EXPECT_EQ(38u, validation.features().documents());
    EXPECT_EQ((std::vector<std::size_t>{0, 3, 28, 38}), validation.features().classStarts());
    // Per rotation: few trains 2, many 23, ten 9.
    EXPECT_EQ(10u * (2 + 23 + 9), results.trainingTimes.size());
    // Per rotation: few tests 1, many 2, ten 1, recorded in class order.
    ASSERT_EQ(10u * 4, results.results.size());
    for (std::size_t r = 0; r < results.results.size(); ++r) {
        const char* const order[] = {"few", "many", "many", "ten"};
        EXPECT_EQ(order[r % 4], results.results[r].referenceClass) << r;
    }
    CutoffResult evaluation = results.evaluate(0.0);
    EXPECT_EQ(40u, evaluation.matrix.totalSum());
    EXPECT_EQ(40u, evaluation.matrix.diagonalSum());

    std::string progress = out.str();
    EXPECT_NE(std::string::npos, progress.find("Parsing classes for cache...  (few)  (many)  (ten) \nTesting...\n(0) "
                                               "training... "));
    EXPECT_NE(std::string::npos, progress.find("\n(9) training... "));
}

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Each rotation the way a classifier does it: a fresh classifier trained on
// the rotation's training documents through the library, classifying the
// test documents' feature maps.
struct Expected {
    std::string referenceClass;
    Classification classification;
};

std::vector<Expected> throughTheLibrary(const borvane::classifier::Corpus& corpus, uint32_t version, double alpha) {
    auto extractor = borvane::classifier::createFeatureExtractor(version);
    std::vector<std::vector<TokenCounts>> features;
    for (const CorpusClass& corpusClass : corpus.classes()) {
        features.emplace_back();
        for (const Document& document : corpusClass.documents) {
            features.back().push_back(borvane::classifier::freshTokenCounts());
            extractor->extract(document.text, features.back().back());
        }
    }
    std::vector<Expected> results;
    for (uint32_t rotation = 0; rotation < 10; ++rotation) {
        ClassifierImpl classifier(nullptr, version, alpha);
        for (std::size_t c = 0; c < corpus.classes().size(); ++c) {
            const std::string& name = corpus.classes()[c].name;
            classifier.addClass(name);
            for (std::size_t i = 0; i < features[c].size(); ++i) {
                if (!CrossValidation::isTestDocument(rotation, features[c].size(), i, 10)) {
                    classifier.trainTokens(name, features[c][i]);
                }
            }
        }
        classifier.compact();
        for (std::size_t c = 0; c < corpus.classes().size(); ++c) {
            for (std::size_t i = 0; i < features[c].size(); ++i) {
                if (!CrossValidation::isTestDocument(rotation, features[c].size(), i, 10)) continue;
                Classification classification;
                classification.textCoverage = -1.0;
                classifier.classifyTokens(features[c][i], classification);
                results.push_back(Expected{corpus.classes()[c].name, classification});
            }
        }
    }
    return results;
}

// The cross-validation classifies from its count table what a classifier
// trained on each rotation's training documents classifies, to the last bit
// (the best class, the first by name among equal probabilities, its
// probability and the text coverage), with a full table and with one of
// filled cells only, with log terms kept and worked out where they occur,
// under every feature-extractor version; and the per-class figures of its
// table are those of a classifier trained on every document of the class.
TEST(CrossValidation, GivesTheLibrarysProbabilitiesBitForBit) {
    const std::vector<std::vector<uint32_t>> corpora = {
        {14},
        {12, 25},
        {1, 3, 31},
        {10, 2, 17, 11, 9, 40, 13, 10, 5, 22, 12, 30, 11, 10, 3, 19, 10, 26, 12, 1},
    };
    for (const std::vector<uint32_t>& sizes : corpora) {
        const MemoryCorpus corpus = mixedCorpus(sizes);
        for (uint32_t version = 3; version <= 7; ++version) {
            // Without smoothing too: classes lacking a feature of a text score
            // minus infinity.
            for (const double alpha : {version % 2 ? 0.05 : 0.85, 0.0}) {
                const std::vector<Expected> expected = throughTheLibrary(corpus, version, alpha);
                // A full table keeping every feature's log terms, and a table of
                // filled cells working every feature's terms out where it occurs.
                for (bool full : {true, false}) {
                    SCOPED_TRACE(testing::Message() << sizes.size() << " classes, version " << version << ", alpha "
                                                    << alpha << (full ? ", full table" : ", filled cells"));
                    borvane::classifier::CountLimits limits;
                    if (!full) limits = borvane::classifier::CountLimits{0, 0};
                    std::ostringstream out;
                    CrossValidation validation(corpus, out, version, alpha, limits);
                    TestResults results;
                    validation.buildCache(results);
                    validation.run(results);
                    EXPECT_EQ(full, validation.counts().dense());
                    ASSERT_EQ(expected.size(), results.results.size());
                    std::set<std::string> names;
                    for (const CorpusClass& corpusClass : corpus.classes()) names.insert(corpusClass.name);
                    EXPECT_EQ(names, results.classNames);
                    std::size_t differences = 0;
                    for (std::size_t r = 0; r < expected.size() && differences < 5; ++r) {
                        const TestResult& actual = results.results[r];
                        const Classification& library = expected[r].classification;
                        ASSERT_EQ(expected[r].referenceClass, actual.referenceClass) << r;
                        const std::string* best = nullptr;
                        double probability = 0.0;
                        for (const auto& [name, value] : library.getProbabilities()) {
                            if (!best || value > probability) {
                                best = &name;
                                probability = value;
                            }
                        }
                        ASSERT_TRUE(best);
                        EXPECT_FALSE(std::isnan(actual.bestProbability));
                        if (*best != actual.bestClass || bitsOf(probability) != bitsOf(actual.bestProbability) ||
                            bitsOf(library.textCoverage) != bitsOf(actual.textCoverage)) {
                            ++differences;
                            ADD_FAILURE() << "result " << r << " (" << actual.referenceClass << ") differs: "
                                          << actual.bestClass << " " << actual.bestProbability << " for " << *best
                                          << " " << probability;
                        }
                    }

                    auto extractor = borvane::classifier::createFeatureExtractor(version);
                    for (std::size_t c = 0; c < corpus.classes().size(); ++c) {
                        ClassifierImpl classifier(nullptr, version, alpha);
                        const CorpusClass& corpusClass = corpus.classes()[c];
                        classifier.addClass(corpusClass.name);
                        for (const Document& document : corpusClass.documents) {
                            TokenCounts counts = borvane::classifier::freshTokenCounts();
                            extractor->extract(document.text, counts);
                            classifier.trainTokens(corpusClass.name, counts);
                        }
                        classifier.compact();
                        const auto information = classifier.getInformation().front();
                        EXPECT_EQ(information.uniqueFeatures, validation.classFeatures(c).unique);
                        EXPECT_EQ(information.totalCount, validation.classFeatures(c).total);
                    }
                }
            }
        }
    }
}

// The features of every document, whatever the number of threads that cut
// them: the same entries in the same order, numbered alike (one number per
// feature), and the same numbers on every run with the same threads.
TEST(CorpusFeatures, DoNotDependOnTheThreads) {
    const MemoryCorpus corpus = mixedCorpus({10, 2, 17, 11, 9, 40, 13, 1});
    auto extractor = borvane::classifier::createFeatureExtractor(5);
    auto extract = [&](uint32_t threads) {
        auto features = std::make_unique<CorpusFeatures>();
        std::vector<double> milliseconds;
        features->extract(corpus, *extractor, threads, milliseconds);
        EXPECT_EQ(corpus.documentCount(), milliseconds.size());
        return features;
    };
    const auto single = extract(1);
    ASSERT_EQ(corpus.documentCount(), single->documents());
    for (uint32_t threads : {1u, 3u, 8u, 64u}) {
        const auto once = extract(threads);
        const auto again = extract(threads);
        ASSERT_EQ(single->documents(), once->documents());
        ASSERT_EQ(single->features(), once->features()) << threads << " threads";
        std::map<uint32_t, uint32_t> toSingle;
        std::map<uint32_t, uint32_t> fromSingle;
        for (std::size_t d = 0; d < once->documents(); ++d) {
            ASSERT_EQ(single->size(d), once->size(d));
            for (std::size_t i = 0; i < once->size(d); ++i) {
                const auto& mine = once->begin(d)[i];
                const auto& theirs = single->begin(d)[i];
                EXPECT_EQ(theirs.count, mine.count);
                EXPECT_EQ(mine.id, again->begin(d)[i].id);
                EXPECT_EQ(theirs.id, toSingle.emplace(mine.id, theirs.id).first->second);
                EXPECT_EQ(mine.id, fromSingle.emplace(theirs.id, mine.id).first->second);
            }
        }
    }
}

// Reads a text of "feature=count" words, so that counts of any size can be
// made without texts of that size.
class CountedWords final : public borvane::classifier::FeatureExtractor {
public:
    void extract(std::string_view text, TokenCounts& counts) const override {
        std::istringstream words{std::string(text)};
        std::string word;
        while (words >> word) {
            const std::size_t equals = word.find('=');
            counts[word.substr(0, equals)] += static_cast<uint32_t>(std::stoul(word.substr(equals + 1)));
        }
    }
    void tally(std::string_view text, borvane::classifier::FeatureTally& tally) const override {
        std::istringstream words{std::string(text)};
        std::string word;
        while (words >> word) ++tally.byLength[std::min<std::size_t>(word.find('='), 31)];
    }
    uint64_t maxTokenSize() const override { return 30; }
};

// A class's exact total tells when its counts pass 32 bits (a classifier
// refuses them); counts that passed 32 bits with every document counted
// are exact again once a rotation takes them back within 32 bits.
TEST(FeatureClassCounts, KnowWhenAClassPasses32Bits) {
    MemoryCorpus corpus;
    corpus.addClass("a", {"x=3000000000 y=1", "x=2000000000"});
    corpus.addClass("b", {"x=7"});
    const CountedWords extractor;
    for (uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        CorpusFeatures features;
        std::vector<double> milliseconds;
        features.extract(corpus, extractor, threads, milliseconds);
        for (uint64_t denseCells : {uint64_t(1) << 20, uint64_t(0)}) {
            borvane::classifier::FeatureClassCounts counts;
            counts.count(features, threads, denseCells);
            EXPECT_EQ((std::vector<uint64_t>{5000000001u, 7u}), counts.exactTotals());
            EXPECT_EQ(0u, counts.firstClassPast32Bits());

            // Without the first document of a: what a classifier of the
            // second and of b holds.
            counts.subtract(features, {{0, 0}});
            EXPECT_EQ((std::vector<uint64_t>{2000000000u, 7u}), counts.exactTotals());
            EXPECT_EQ((std::vector<uint32_t>{2000000000u, 7u}), counts.totals());
            EXPECT_EQ(2u, counts.firstClassPast32Bits());
            std::vector<uint32_t> scratch(2);
            uint16_t classesWithFeature = 0;
            uint64_t total = 0;
            const uint32_t* x = counts.row(features.begin(1)->id, scratch.data(), classesWithFeature, total);
            EXPECT_EQ(2000000000u, x[0]);
            EXPECT_EQ(7u, x[1]);
            EXPECT_EQ(2u, classesWithFeature);
            EXPECT_EQ(2000000007u, total);
            EXPECT_EQ((std::vector<uint32_t>{1u, 1u}), counts.unique());

            counts.add(features, {{0, 0}});
            EXPECT_EQ(0u, counts.firstClassPast32Bits());
        }
    }
}

TEST(FeatureDictionary, NumbersEveryFeatureOnce) {
    borvane::classifier::FeatureDictionary dictionary;
    // Short and long features, one that is a prefix of another, bytes of
    // every value, and the empty feature; enough of them to grow the table.
    std::vector<std::string> features = {"", "a", "ab", "abcdefgh", "abcdefghi", "abcdefghij", std::string(1, '\0'),
                                         std::string(2, '\0'), std::string(30, 'x')};
    for (int i = 0; i < 5000; ++i) features.push_back("f" + std::to_string(i) + std::string(i % 20, '\xff'));
    for (std::size_t i = 0; i < features.size(); ++i) EXPECT_EQ(i, dictionary.idOf(features[i])) << i;
    for (std::size_t i = 0; i < features.size(); ++i) {
        EXPECT_EQ(i, dictionary.idOf(features[i]));
        EXPECT_EQ(features[i], dictionary.feature(static_cast<uint32_t>(i)));
    }
    EXPECT_EQ(features.size(), dictionary.size());
}

TEST(CrossValidation, TinyCorporaNeverDivideByZero) {
    // One document per class: nothing to train, nothing expected to test.
    for (uint32_t size = 1; size < 10; ++size) {
        const MemoryCorpus corpus = separateCorpus({{"a", size}, {"b", size}});
        std::ostringstream out;
        CrossValidation validation(corpus, out, 5, 0.05);
        TestResults results;
        validation.buildCache(results);
        validation.run(results);
        CutoffResult evaluation = results.evaluate(0.0);
        EXPECT_EQ(20u, results.results.size());
        if (size == 1) {
            // The mean of no training times is not a number.
            EXPECT_TRUE(results.trainingTimes.empty());
            EXPECT_TRUE(std::isnan(evaluation.meanTrainingTime));
        }
        EXPECT_EQ(std::string::npos, out.str().find("nan")) << out.str();
        EXPECT_EQ(std::string::npos, out.str().find("inf")) << out.str();
    }
}

}  // namespace
