#include "corpustool/CrossValidation.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "classifier/Classification.h"
#include "classifier/ClassifierImpl.h"
#include "corpustool/Corpus.h"

using borvane::classifier::Classification;
using borvane::classifier::CorpusClass;
using borvane::classifier::CrossValidation;
using borvane::classifier::CutoffResult;
using borvane::classifier::Document;
using borvane::classifier::TestResults;

namespace {

// A corpus made in memory: class c's document d reads "<class>word<k> ..."
// with a vocabulary of its own.
class MemoryCorpus final : public borvane::classifier::Corpus {
public:
    explicit MemoryCorpus(const std::vector<std::pair<std::string, uint32_t>>& sizes) {
        for (const auto& size : sizes) {
            CorpusClass corpusClass;
            corpusClass.name = size.first;
            for (uint32_t d = 0; d < size.second; ++d) {
                Document document;
                document.path = size.first + "/" + std::to_string(d);
                for (uint32_t w = 0; w < 12; ++w) {
                    document.text += size.first + "word" + std::to_string((d + w) % 9) + " common ";
                }
                document.classIndex = _classes.size();
                corpusClass.documents.push_back(document);
                ++_count;
            }
            _classes.push_back(corpusClass);
        }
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
    Document document;
    results.add("a", classification(1.0, {{"a", 0.9}, {"b", 0.1}}), document, 2, 10);
    results.add("a", classification(0.5, {{"a", 0.4}, {"b", 0.6}}), document, 4, 10);
    // Equal best probabilities: the class whose name sorts first wins.
    results.add("b", classification(0.0, {{"a", 0.5}, {"b", 0.5}}), document, 0, 10);
    // No probabilities: its time counts, nothing else.
    results.add("b", Classification(), document, 6, 10);
    ASSERT_EQ(3u, results.results.size());

    std::vector<CutoffResult> none = borvane::classifier::evaluateCutoffs(results, {});
    ASSERT_EQ(1u, none.size());
    EXPECT_EQ(0.0, none[0].cutoff);
    EXPECT_EQ(0u, none[0].skipped);
    EXPECT_EQ(1u, none[0].matrix.count(0, 0));  // a as a
    EXPECT_EQ(1u, none[0].matrix.count(0, 1));  // a as b
    EXPECT_EQ(1u, none[0].matrix.count(1, 0));  // b as a (tie)
    EXPECT_DOUBLE_EQ(0.5, none[0].meanTextCoverage);
    EXPECT_DOUBLE_EQ(3.0, none[0].meanClassificationTime);
    // Nothing trained or extracted: means of empty lists are 0.
    EXPECT_EQ(0.0, none[0].meanTrainingTime);
    EXPECT_EQ(0.0, none[0].meanFeatureExtractionTime);

    std::vector<CutoffResult> some = borvane::classifier::evaluateCutoffs(results, {0.6, 1.0, 0.5});
    ASSERT_EQ(3u, some.size());
    EXPECT_EQ(2u, some[0].skipped);  // 0.6 and 0.5 do not exceed 0.6
    EXPECT_EQ(1u, some[0].matrix.totalSum());
    EXPECT_EQ(3u, some[1].skipped);  // nothing exceeds 1
    EXPECT_EQ(0u, some[1].matrix.totalSum());
    EXPECT_EQ(1u, some[2].skipped);
    EXPECT_DOUBLE_EQ(0.5, some[1].meanTextCoverage);

    CutoffResult empty = TestResults().evaluate(0.3);
    EXPECT_EQ(0.3, empty.cutoff);
    EXPECT_TRUE(empty.matrix.classNames().empty());
    EXPECT_EQ(0.0, empty.meanClassificationTime);
}

TEST(CrossValidation, ExtractsOnceAndRunsTenRotations) {
    MemoryCorpus corpus({{"few", 3}, {"many", 25}, {"ten", 10}});
    std::ostringstream out;
    CrossValidation validation(corpus, out, 5, 0.05);
    EXPECT_EQ("WARNING: There are less than k-fold (10) documents in few which only has 3. Those documents will be "
              "used more than once per rotation.\n",
              out.str());
    TestResults results;
    validation.buildCache(results);
    validation.run(results);

    EXPECT_EQ(38u, results.featureExtractionTimes.size());
    EXPECT_EQ(3u, validation.cache().at("few").size());
    // Per rotation: few trains 2, many 23, ten 9.
    EXPECT_EQ(10u * (2 + 23 + 9), results.trainingTimes.size());
    // Per rotation: few tests 1, many 2, ten 1.
    ASSERT_EQ(10u * 4, results.results.size());
    std::vector<std::string> fewTested;
    for (const auto& result : results.results) {
        if (result.referenceClass == "few") fewTested.push_back(result.path);
    }
    EXPECT_EQ((std::vector<std::string>{"few/0", "few/1", "few/2", "few/0", "few/1", "few/2", "few/0", "few/1",
                                        "few/2", "few/0"}),
              fewTested);
    CutoffResult evaluation = results.evaluate(0.0);
    EXPECT_EQ(40u, evaluation.matrix.totalSum());
    EXPECT_EQ(40u, evaluation.matrix.diagonalSum());

    std::string progress = out.str();
    EXPECT_NE(std::string::npos, progress.find("Parsing classes for cache...  (few)  (many)  (ten) \nTesting...\n(0) "
                                               "training... "));
    EXPECT_NE(std::string::npos, progress.find("\n(9) training... "));
}

TEST(CrossValidation, RotationClassifierEqualsOneTrainedOnItsTrainingDocuments) {
    MemoryCorpus corpus({{"one", 1}, {"few", 3}, {"many", 25}, {"ten", 10}});
    std::ostringstream out;
    CrossValidation validation(corpus, out, 5, 0.05);
    TestResults results;
    validation.buildCache(results);
    for (uint32_t rotation = 0; rotation < 10; ++rotation) {
        borvane::classifier::ClassifierImpl derived(nullptr, 5, 0.05);
        validation.trainRotation(rotation, derived, results);

        borvane::classifier::ClassifierImpl direct(nullptr, 5, 0.05);
        for (const CorpusClass& corpusClass : corpus.classes()) {
            direct.addClass(corpusClass.name);
            const auto& features = validation.cache().at(corpusClass.name);
            for (uint64_t i = 0; i < features.size(); ++i) {
                if (!CrossValidation::isTestDocument(rotation, features.size(), i, 10)) {
                    direct.trainTokens(corpusClass.name, features[i]);
                }
            }
        }
        direct.compact();

        std::vector<char> expected;
        std::vector<char> actual;
        direct.getTrainingData(expected);
        derived.getTrainingData(actual);
        EXPECT_TRUE(expected == actual) << "rotation " << rotation;
    }
    // One training time per trained document: one 0, few 2, many 23, ten 9.
    EXPECT_EQ(10u * 34, results.trainingTimes.size());
}

TEST(CrossValidation, TinyCorporaNeverDivideByZero) {
    // One document per class: nothing to train, nothing expected to test.
    for (uint32_t size = 1; size < 10; ++size) {
        MemoryCorpus corpus({{"a", size}, {"b", size}});
        std::ostringstream out;
        CrossValidation validation(corpus, out, 5, 0.05);
        TestResults results;
        validation.buildCache(results);
        validation.run(results);
        CutoffResult evaluation = results.evaluate(0.0);
        EXPECT_EQ(20u, results.results.size());
        if (size == 1) {
            EXPECT_TRUE(results.trainingTimes.empty());
            EXPECT_EQ(0.0, evaluation.meanTrainingTime);
        }
        EXPECT_EQ(std::string::npos, out.str().find("nan")) << out.str();
        EXPECT_EQ(std::string::npos, out.str().find("inf")) << out.str();
    }
}

}  // namespace
