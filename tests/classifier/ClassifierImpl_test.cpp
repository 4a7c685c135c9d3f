/*
 * Checks ClassifierImpl's scoring against a plain reimplementation of the formula. Also covers
 * keyword collection, training errors, the 32-bit count limit, untraining, cloning and swapping.
 * build trains each class with exact token counts and compacts before use. probabilities lists a
 * result's values in name order, which matches the class order of referenceProbabilities for
 * class0 through class9. RecordingFactory captures the classifier's assertion reports so tests can
 * require none or check which ones came. The death test instead lets the default callback end the
 * process.
 */
#include "classifier/ClassifierImpl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ClassifierTestSupport.h"
#include "classifier/ClassifierException.h"

using namespace borvane::classifier;
using testsupport::RecordingFactory;

namespace {

using Counts = std::map<std::string, uint32_t>;

// The scoring formula written out plainly, class by class.
std::vector<double> referenceProbabilities(const std::vector<Counts>& classes, const Counts& text, double alpha,
                                           double* coverage) {
    // N is each class's total plus one, so an empty class has N = 1. A scales a class up to the
    // largest N, B is the sum of the other classes' N plus one, and D = maxB / B. Example with
    // totals 0 and 9: N = 1, 10; A = 10, 1; B = 11, 2; D = 1, 5.5.
    const std::size_t C = classes.size();
    std::vector<double> N(C), A(C), B(C), D(C), s(C, 0.0), e(C);
    double maxN = 0, sumN = 0, maxB = 0;
    for (std::size_t i = 0; i < C; ++i) {
        double total = 0;
        for (const auto& entry : classes[i]) total += entry.second;
        N[i] = total + 1.0;
        maxN = std::max(maxN, N[i]);
        sumN += N[i];
    }
    for (std::size_t i = 0; i < C; ++i) {
        A[i] = maxN / N[i];
        B[i] = sumN - N[i] + 1.0;
        maxB = std::max(maxB, B[i]);
    }
    for (std::size_t i = 0; i < C; ++i) D[i] = maxB / B[i];
    double found = 0, sumSquares = 0;
    // A token that no class has seen is skipped completely. It adds nothing to the scores or to
    // the sum of squares and only lowers coverage.
    for (const auto& [token, k] : text) {
        std::vector<double> c(C);
        double T = 0, u = 0;
        for (std::size_t i = 0; i < C; ++i) {
            auto it = classes[i].find(token);
            c[i] = it == classes[i].end() ? 0 : it->second;
            T += c[i];
            u += c[i] > 0;
        }
        if (u == 0) continue;
        ++found;
        // With more than two classes, a token known to fewer classes weighs more. For C = 3 and u
        // = 1, w = ln 3 + 1; for u = C, w = 1.
        double w = C > 2 ? std::log(C / u) + 1.0 : 1.0;
        for (std::size_t i = 0; i < C; ++i) {
            // Two classes use the linear form A·c + alpha. More classes use the power form,
            // divided by the weighted count held by the other classes. log p is added k times,
            // once for each occurrence.
            double p = C == 2 ? A[i] * c[i] + alpha
                              : std::pow(A[i] * w * c[i] + alpha, 0.05) / (D[i] * w * (T - c[i]) + 0.6);
            s[i] += std::log(p) * k;
        }
        // Each known token adds C·k² to the sum of squares, and the scores are divided by its
        // root. For two classes and one token with k = 1, sumSquares = 2 and norm = 1/√2.
        sumSquares += C * double(k) * k;
    }
    // With no known token the scores stay 0 and norm is 1, which gives equal shares.
    double norm = sumSquares > 0 ? 1 / std::sqrt(sumSquares) : 1;
    // m starts at the lowest double. Subtracting the largest scaled score before exp keeps the
    // biggest exponent at 0, so exp cannot overflow.
    double m = -1.7976931348623157e308, E = 0;
    for (double& si : s) m = std::max(m, si *= norm);
    // The exponent is scaled by C·1.4, which is 2.8 for two classes and 4.2 for three.
    for (std::size_t i = 0; i < C; ++i) E += e[i] = std::exp((s[i] - m) * (C * 1.4));
    for (double& ei : e) ei /= E;
    *coverage = text.empty() ? 0 : found / text.size();
    return e;
}

// A classifier whose classes hold exactly the given counts.
ClassifierImpl build(const std::vector<Counts>& classes, RecordingFactory& factory, double alpha = 0.05) {
    // The middle argument is the feature-extractor version (see CloneAndSwap).
    ClassifierImpl classifier(&factory, 6, alpha);
    for (std::size_t i = 0; i < classes.size(); ++i) {
        std::string name = "class" + std::to_string(i);
        classifier.addClass(name);
        // trainTokens takes the counts as given, so class i holds exactly classes[i].
        classifier.trainTokens(name, TokenCounts(classes[i].begin(), classes[i].end()));
    }
    // Compacting here puts the rows still pending from training in place before anything reads
    // them.
    classifier.compact();
    return classifier;
}

std::vector<double> probabilities(const Classification& result) {
    std::vector<double> values;
    for (const auto& entry : result.getProbabilities()) values.push_back(entry.second);
    return values;
}

}  // namespace

TEST(Classification, TwoClassesUseNoPower) {
    RecordingFactory factory;
    ClassifierImpl classifier = build({{{"apple", 1}}, {{"pear", 1}}}, factory);
    Classification result;
    classifier.classify("apple", result);
    // p = (1 + 0.05, 0 + 0.05); every class adds 1 to the sum of squares.
    const double e1 = std::exp((std::log(0.05) / std::sqrt(2.0) - std::log(1.05) / std::sqrt(2.0)) * 2.8);
    ASSERT_EQ(2u, result.getProbabilities().size());
    // class0 holds the highest score, so its exponent is 0 and its share is 1/(1 + e1). The text's
    // only token is known, so coverage is 1.
    EXPECT_DOUBLE_EQ(1.0 / (1.0 + e1), result.getProbabilities().at("class0"));
    EXPECT_DOUBLE_EQ(e1 / (1.0 + e1), result.getProbabilities().at("class1"));
    EXPECT_DOUBLE_EQ(1.0, result.textCoverage);
}

TEST(Classification, ThreeClassesWeighRareFeatures) {
    RecordingFactory factory;
    ClassifierImpl classifier = build({{{"apple", 1}, {"fruit", 1}}, {{"pear", 1}, {"fruit", 1}},
                                       {{"plum", 1}, {"fruit", 1}}},
                                      factory);
    Classification result;
    classifier.classify("apple", result);
    // apple: u = 1, so w = ln 3 + 1; N = 3 for all, so A = D = 1, T = 1.
    const double w = std::log(3.0) + 1.0;
    // class0 has c = 1 and the others hold T − c = 0, so its denominator is only 0.6. classes 1
    // and 2 have c = 0 and face w·1 from class0.
    const double p0 = std::pow(w + 0.05, 0.05) / 0.6;
    const double p1 = std::pow(0.05, 0.05) / (w + 0.6);
    const double s0 = std::log(p0) / std::sqrt(3.0), s1 = std::log(p1) / std::sqrt(3.0);
    const double e1 = std::exp((s1 - s0) * 4.2);
    // classes 1 and 2 score alike, so the normalizer is 1 + 2·e1.
    EXPECT_DOUBLE_EQ(1.0 / (1.0 + 2 * e1), result.getProbabilities().at("class0"));
    EXPECT_DOUBLE_EQ(e1 / (1.0 + 2 * e1), result.getProbabilities().at("class2"));

    // fruit is known by all three (w = 1) and says nothing.
    classifier.classify("fruit", result);
    // For fruit, u = 3 gives w = 1, and every class has c = 1 and T − c = 2. The scores are equal,
    // so each share is 1/3.
    for (double p : probabilities(result)) EXPECT_DOUBLE_EQ(1.0 / 3.0, p);
}

TEST(Classification, MatchesTheFormulaWithUnequalClasses) {
    struct Case {
        std::vector<Counts> classes;
        Counts text;
        double alpha;
    } cases[] = {
        // A class with total 0 beside one with total 9: N = 1 and 10.
        {{{}, {{"x", 9}}}, {{"x", 1}}, 0.05},
        {{{{"a", 5}, {"b", 1}}, {{"b", 2}}}, {{"a", 1}, {"b", 3}, {"zz", 2}}, 0.05},
        {{{{"a", 5}, {"b", 1}}, {{"b", 2}, {"c", 7}}, {{"c", 1}}, {}}, {{"a", 2}, {"b", 1}, {"c", 4}}, 0.05},
        {{{{"a", 50}, {"b", 10}}, {{"b", 2}, {"c", 7}}, {{"c", 100}, {"d", 3}}}, {{"a", 1}, {"d", 2}, {"q", 1}}, 1.0},
        // The counts of x over all classes pass 32 bits; each class's fit.
        {{{{"x", 3000000000u}}, {{"x", 3000000000u}, {"y", 5}}, {{"y", 1}}}, {{"x", 1}, {"y", 1}}, 0.05},
    };
    for (const Case& c : cases) {
        RecordingFactory factory;
        ClassifierImpl classifier = build(c.classes, factory, c.alpha);
        Classification result;
        // A collector of size 0, passed where no keywords are wanted.
        KeywordCollector none(0, 0.0);
        classifier.classifyTokens(TokenCounts(c.text.begin(), c.text.end()), result, none);
        double coverage = 0;
        std::vector<double> expected = referenceProbabilities(c.classes, c.text, c.alpha, &coverage);
        std::vector<double> actual = probabilities(result);
        ASSERT_EQ(expected.size(), actual.size());
        double sum = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The tolerance allows for rounding differences between the reference and the
            // implementation.
            EXPECT_NEAR(expected[i], actual[i], 1e-12) << i;
            sum += actual[i];
        }
        EXPECT_NEAR(1.0, sum, 1e-12);
        EXPECT_DOUBLE_EQ(coverage, result.textCoverage);
        // No invalid probability may be reported for any case, including the one whose sums pass
        // 32 bits.
        EXPECT_TRUE(factory.reports->empty());
    }
}

// Doubling every k doubles each score and also the root of the sum of squares, so the normalized
// scores are unchanged.
TEST(Classification, DoublingEveryCountKeepsTheProbabilities) {
    RecordingFactory factory;
    ClassifierImpl classifier = build({{{"a", 5}, {"b", 1}}, {{"b", 2}, {"c", 7}}, {{"c", 1}}}, factory);
    TokenCounts once{{"a", 1}, {"b", 2}, {"c", 1}, {"unknown", 3}};
    TokenCounts twice{{"a", 2}, {"b", 4}, {"c", 2}, {"unknown", 6}};
    Classification first, second;
    KeywordCollector none(0, 0.0);
    classifier.classifyTokens(once, first, none);
    classifier.classifyTokens(twice, second, none);
    for (const auto& [name, p] : first.getProbabilities()) {
        EXPECT_NEAR(p, second.getProbabilities().at(name), 1e-12) << name;
    }
    // Three of the four distinct tokens are known, so coverage is 3/4; the count of unknown plays
    // no part.
    EXPECT_DOUBLE_EQ(0.75, first.textCoverage);
}

TEST(Classification, NothingKnownGivesEqualShares) {
    RecordingFactory factory;
    ClassifierImpl classifier = build({{{"a", 5}}, {{"b", 2}}, {{"c", 1}}, {{"d", 1}}}, factory);
    // With nothing known every score is 0, so each of the four classes gets 0.25. Empty and blank
    // texts behave the same.
    for (const char* text : {"", "   ", "never seen words"}) {
        Classification result;
        classifier.classify(text, result);
        EXPECT_EQ(0.0, result.textCoverage) << text;
        for (double p : probabilities(result)) EXPECT_DOUBLE_EQ(0.25, p) << text;
    }
    // A single class always takes 1. In "a b" only one of two tokens is known, so coverage is 0.5.
    ClassifierImpl single = build({{{"a", 1}}}, factory);
    Classification result;
    single.classify("a b", result);
    EXPECT_DOUBLE_EQ(1.0, result.getProbabilities().at("class0"));
    EXPECT_DOUBLE_EQ(0.5, result.textCoverage);
}

TEST(Classification, NoClassesThrowsAndLeavesTheResult) {
    // A null factory is enough here because the throw comes before any report could be made.
    ClassifierImpl classifier(nullptr, 5, 0.05);
    Classification result;
    result.setProbability("old", 0.5);
    result.textCoverage = 0.25;
    try {
        classifier.classify("text", result);
        FAIL();
    } catch (const ClassifierException& error) {
        EXPECT_STREQ("Trying to classify a text before any classes have been added!", error.what());
    }
    // The throw comes before result is touched, so its old entry and coverage remain.
    EXPECT_EQ(1u, result.getProbabilities().size());
    EXPECT_EQ(0.25, result.textCoverage);
}

TEST(Classification, AReusedResultKeepsOtherNames) {
    RecordingFactory factory;
    ClassifierImpl classifier = build({{{"a", 1}}, {{"b", 1}}}, factory);
    Classification result;
    result.setProbability("class0", 7.0);
    result.setProbability("gone", 0.3);
    // classify writes only the classifier's own names. class0 is overwritten, class1 is added and
    // gone is kept, which makes three entries.
    classifier.classify("a", result);
    EXPECT_EQ(3u, result.getProbabilities().size());
    // Names are ordered as unsigned bytes.
    result.setProbability("\xff", 0.0);
    result.setProbability("z", 0.0);
    EXPECT_EQ("\xff", result.getProbabilities().rbegin()->first);
    EXPECT_EQ(0.3, result.getProbabilities().at("gone"));
    EXPECT_LT(result.getProbabilities().at("class0"), 1.0);
}

TEST(Classification, InvalidProbabilitiesAreReportedAndKept) {
    RecordingFactory factory;
    // A negative alpha makes the power's base negative: NaN everywhere.
    ClassifierImpl classifier = build({{{"a", 1}}, {{"b", 1}}, {{"c", 1}}}, factory, -1.0);
    Classification result;
    classifier.classify("b", result);
    // Three classes each end with a NaN probability. The first three reports show the order of the
    // checks: finite, number, range.
    ASSERT_EQ(9u, factory.reports->size());
    const auto& reports = *factory.reports;
    EXPECT_EQ("ClassifierImpl failure", reports[0].expression);
    EXPECT_EQ("A probability is not fininte. One of the normalized probabilities are not valid.",
              reports[0].description);
    EXPECT_EQ("A probability is not a number. One of the normalized probabilities are not valid.",
              reports[1].description);
    EXPECT_EQ("A probability is not between 0 and 1 inclusive. One of the normalized probabilities are not valid.",
              reports[2].description);
    EXPECT_EQ(531u, reports[0].line);
    EXPECT_EQ("ClassifierImpl.cpp", reports[0].file);
    // The invalid values are still stored in the result.
    EXPECT_TRUE(std::isnan(result.getProbabilities().at("class0")));
}

// Without smoothing a class that lacks a known feature of the text scores
// minus infinity: it gets 0, and every class gets 1 / C when every class
// lacks one. No probability is invalid.
TEST(Classification, WithoutSmoothingAClassLackingAFeatureGetsZero) {
    const std::vector<Counts> two = {{{"apple", 1}, {"both", 2}}, {{"pear", 1}, {"both", 1}}};
    const std::vector<Counts> three = {{{"a", 2}, {"b", 1}}, {{"a", 1}, {"b", 3}}, {{"c", 5}}};
    const struct Case {
        const char* name;
        const std::vector<Counts>* classes;
        const char* text;
        std::vector<double> expected;  // empty: the formula's figures
    } cases[] = {
        {"two, one lacks", &two, "apple both", {1.0, 0.0}},
        {"two, both know", &two, "both", {}},
        {"two, each lacks one", &two, "apple pear", {0.5, 0.5}},
        {"three, one lacks", &three, "a b b", {}},
        {"three, every class lacks one", &three, "a c", {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {"nothing known", &three, "zzz", {1.0 / 3, 1.0 / 3, 1.0 / 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFactory factory;
        // alpha = 0: a class with c = 0 for a known token gets p = 0 in the two-class form, so its
        // score is minus infinity.
        ClassifierImpl classifier = build(*c.classes, factory, 0.0);
        Classification result;
        classifier.classify(c.text, result);
        const std::vector<double> actual = probabilities(result);
        std::vector<double> expected = c.expected;
        // Cases without fixed figures take the reference values, computed from the same tokens
        // that the classifier's own extractor makes. Extraction therefore cannot cause a mismatch.
        if (expected.empty()) {
            TokenCounts tokens;
            classifier.featureExtractor().extract(c.text, tokens);
            double coverage = 0;
            expected = referenceProbabilities(*c.classes, Counts(tokens.begin(), tokens.end()), 0.0, &coverage);
        }
        ASSERT_EQ(expected.size(), actual.size());
        for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_DOUBLE_EQ(expected[i], actual[i]) << i;
        EXPECT_TRUE(factory.reports->empty());
        // The keyword path must also run on these texts without any report.
        KeywordCollector keywords(10, 0.0);
        classifier.classifyKeywords(c.text, keywords);
        EXPECT_TRUE(factory.reports->empty());
    }
}

TEST(ClassifierKeywords, CollectsTheBestClassOfEachKnownWord) {
    RecordingFactory factory;
    ClassifierImpl classifier(&factory, 5, 0.05);
    classifier.addClass("fruit");
    classifier.addClass("tools");
    classifier.train("fruit", "apple apple pear banana");
    classifier.train("tools", "hammer saw pear");
    classifier.compact();

    KeywordCollector collector(10, 0.0);
    // apple, hammer and pear are collected, and the unknown word is not. apple comes out with a
    // count of 2 from this text.
    classifier.classifyKeywords("Apple, hammer! apple's pear unknown apple", collector);
    std::map<std::string, Keyword> found;
    while (!collector.empty()) {
        found[std::string(collector.top().text())] = collector.top();
        collector.pop();
    }
    ASSERT_EQ(3u, found.size());  // pear splits evenly-ish but still has a best class
    EXPECT_STREQ("fruit", found.at("apple").className);
    EXPECT_EQ(2u, found.at("apple").count);
    EXPECT_STREQ("tools", found.at("hammer").className);
    // The token points at the stored row of the feature.
    storage::FeatureParameters params(2);
    // Reads apple's stored row, so the keyword's token can be compared by pointer.
    classifier.featureSet().lane(5).get("apple", params);
    // The keyword holds a pointer into the stored row, not a copy of the text.
    EXPECT_EQ(params.featurePtr(), found.at("apple").token);
    // className likewise points at the stored class name's characters.
    EXPECT_EQ(classifier.featureSet().classes()[0].name.c_str(), found.at("apple").className);

    // Two classes with equal counts: each word's best share is exactly 0.5,
    // which a minimum of 0.5 never admits.
    ClassifierImpl even(&factory, 5, 0.05);
    even.addClass("a");
    even.addClass("b");
    even.train("a", "same");
    even.train("b", "same");
    even.compact();
    KeywordCollector half(10, 0.5);
    even.classifyKeywords("same", half);
    EXPECT_TRUE(half.empty());
    KeywordCollector below(10, 0.49);
    even.classifyKeywords("same", below);
    ASSERT_EQ(1u, below.size());
    EXPECT_STREQ("a", below.top().className);  // ties keep the earlier class
}

TEST(ClassifierKeywords, VersionThreeKeepsCase) {
    RecordingFactory factory;
    // With version 3 the trained word keeps its capital, so the lowercase form is unknown and
    // yields no keyword.
    ClassifierImpl classifier(&factory, 3, 0.05);
    classifier.addClass("a");
    classifier.addClass("b");
    classifier.train("a", "Apple");
    classifier.train("b", "other");
    classifier.compact();
    KeywordCollector lower(10, 0.0), exact(10, 0.0);
    classifier.classifyKeywords("apple", lower);
    classifier.classifyKeywords("Apple", exact);
    EXPECT_TRUE(lower.empty());
    EXPECT_EQ(1u, exact.size());
}

TEST(ClassifierImpl, TrainingErrors) {
    // With a null factory the default callback would end the process on any report, so these cases
    // must raise none. They share one classifier, which holds only class "a".
    ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.addClass("a");
    struct Case {
        void (*call)(ClassifierImpl&);
        const char* text;
    } cases[] = {
        {[](ClassifierImpl& c) { c.train("", ""); },
         "When training the classifier the class name must at least have one character."},
        {[](ClassifierImpl& c) { c.untrain("", "x"); },
         "When untraining the classifier the class name must at least have one character."},
        {[](ClassifierImpl& c) { c.train("b", "x"); }, "Trying to train on a class that doesn't exist. Class name 'b'."},
        {[](ClassifierImpl& c) { c.untrain("b", "x"); },
         "Trying to untrain on a class that doesn't exist. Class name 'b'."},
        {[](ClassifierImpl& c) { c.train("b", ""); }, nullptr},  // an empty text ends before the class check
        {[](ClassifierImpl& c) { c.untrain("b", " "); }, nullptr},
    };
    for (const Case& c : cases) {
        try {
            c.call(classifier);
            // Cases with a null text must not throw; all the others must throw exactly their text.
            EXPECT_EQ(nullptr, c.text);
        } catch (const ClassifierException& error) {
            ASSERT_NE(nullptr, c.text) << error.what();
            EXPECT_STREQ(c.text, error.what());
        }
    }
}

// A class's total count is 32 bits wide. Training or merging that would
// carry it further is refused with a clear error and changes nothing; what
// reaches 4294967295 exactly is accepted.
TEST(ClassifierImpl, CountsThatWouldPass32BitsAreRefusedAndChangeNothing) {
    const std::string refused =
        "The counts of the class 'big' would pass 4294967295, the largest count a classifier holds. Nothing was "
        "changed.";
    // Takes a copy by value and compacts that copy, so taking a snapshot leaves the classifier
    // under test as it was.
    auto dataOf = [](ClassifierImpl classifier) {
        classifier.compact();
        std::vector<char> data;
        classifier.getTrainingData(data);
        return data;
    };
    // Class "big" holds 4294967290 occurrences of "x", "small" a few.
    auto start = [] {
        ClassifierImpl classifier(nullptr, 5, 0.05);
        classifier.addClass("small");
        classifier.addClass("big");
        classifier.trainTokens("small", TokenCounts{{"x", 3}});
        // 4294967290 is 5 below the 32-bit maximum, so any further 5 reaches the limit exactly and
        // 6 passes it. The text case adds six tokens, one past.
        classifier.trainTokens("big", TokenCounts{{"x", 4294967290u}});
        classifier.compact();
        return classifier;
    };
    auto other = [](const std::vector<std::pair<std::string, uint32_t>>& classes) {
        ClassifierImpl classifier(nullptr, 5, 0.05);
        for (const auto& [name, count] : classes) {
            classifier.addClass(name);
            classifier.trainTokens(name, TokenCounts{{"y", count}});
        }
        classifier.compact();
        return classifier;
    };
    const struct Case {
        const char* name;
        std::function<void(ClassifierImpl&)> call;
        bool accepted;
    } cases[] = {
        {"train to the limit", [](ClassifierImpl& c) { c.trainTokens("big", TokenCounts{{"x", 2}, {"y", 3}}); }, true},
        {"train one past it", [](ClassifierImpl& c) { c.trainTokens("big", TokenCounts{{"y", 3}, {"z", 3}}); }, false},
        {"train a row past it", [](ClassifierImpl& c) { c.trainTokens("big", TokenCounts{{"x", 4294967295u}}); },
         false},
        // Summed in 32 bits these counts are 0, an empty text.
        {"train 2^32 at once",
         [](ClassifierImpl& c) { c.trainTokens("big", TokenCounts{{"p", 0x80000000u}, {"q", 0x80000000u}}); }, false},
        {"text", [](ClassifierImpl& c) { c.train("big", "a b c d e f"); }, false},
        {"merge to the limit", [&](ClassifierImpl& c) { c.merge(other({{"new", 9}, {"big", 5}})); }, true},
        // The class new comes first and would be added; it is not.
        {"merge past it", [&](ClassifierImpl& c) { c.merge(other({{"new", 9}, {"big", 6}})); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start for each case, so a refused case cannot affect the next one.
        ClassifierImpl classifier = start();
        const std::vector<char> before = dataOf(classifier);
        try {
            c.call(classifier);
            EXPECT_TRUE(c.accepted);
            const auto information = classifier.getInformation();
            // Index 1 is "big", because classes are listed in the order they were added.
            EXPECT_EQ(4294967295u, information[1].totalCount);
        } catch (const ClassifierException& error) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(refused, error.what());
            // A refused call leaves the serialized training data byte for byte the same.
            EXPECT_EQ(before, dataOf(classifier));
            // Nothing half-done stands in the way of what fits.
            classifier.trainTokens("big", TokenCounts{{"x", 5}});
            EXPECT_EQ(4294967295u, classifier.getInformation()[1].totalCount);
        }
    }
    // Untraining never passes 32 bits, and an emptied class takes training
    // again.
    ClassifierImpl classifier = start();
    // Untraining takes away at most what is there. x loses 2147483648 and the absent token loses
    // nothing, leaving 4294967290 − 2147483648 = 2147483642.
    classifier.untrainTokens("big", TokenCounts{{"x", 0x80000000u}, {"absent", 0x80000000u}});
    classifier.compact();
    EXPECT_EQ(2147483642u, classifier.getInformation()[1].totalCount);
}

TEST(ClassifierImpl, UntrainOfUnseenTextChangesNothing) {
    ClassifierImpl classifier(nullptr, 6, 0.05);
    classifier.addClass("a");
    // "one two two" gives a total of 3 over 2 distinct features. Untraining words never seen then
    // leaves both counts unchanged.
    classifier.train("a", "one two two");
    classifier.untrain("a", "three four");
    classifier.compact();
    std::vector<ClassInformation> info = classifier.getInformation();
    ASSERT_EQ(1u, info.size());
    EXPECT_EQ("a", info[0].className);
    EXPECT_EQ(3u, info[0].totalCount);
    EXPECT_EQ(2u, info[0].uniqueFeatures);
    // Untraining exactly what was trained empties the class, yet the class remains listed.
    classifier.untrain("a", "two one two");
    classifier.compact();
    info = classifier.getInformation();
    EXPECT_EQ(0u, info[0].totalCount);
    EXPECT_EQ(0u, info[0].uniqueFeatures);
    // A classifier without classes reports an empty list.
    EXPECT_TRUE(ClassifierImpl(nullptr, 5, 0.05).getInformation().empty());
}

TEST(ClassifierImpl, CloneAndSwap) {
    RecordingFactory factory;
    ClassifierImpl first(&factory, 7, 0.5);
    first.addClass("x");
    first.train("x", "abcdefgh");
    ClassifierImpl second(&factory, 3, 0.05);
    second.addClass("y");

    // first was never compacted, yet the clone carries its pending rows.
    std::unique_ptr<Classifier> copy = first.clone();
    auto& impl = dynamic_cast<ClassifierImpl&>(*copy);
    impl.compact();  // the copy holds the pending rows too
    EXPECT_EQ(4u, impl.getInformation()[0].totalCount);

    // swap exchanges the extractor version, alpha and classes, as the checks below show.
    first.swap(second);
    EXPECT_EQ(3u, first.featureExtractorVersion());
    EXPECT_EQ(7u, second.featureExtractorVersion());
    EXPECT_EQ(0.5, second.alpha());
    EXPECT_TRUE(first.classExists("y"));
    EXPECT_FALSE(first.classExists("x"));
    // The extractor went along: version 3 keeps case.
    first.train("y", "AB");
    first.compact();
    // The training rows of "AB" land in lane 2 with their case kept.
    EXPECT_EQ(1u, first.featureSet().lane(2).count("AB", 0));
}

namespace {

// A classifier whose smoothing makes every probability a NaN, so that its
// classifications report through the callback.
void trainUnsmoothed(ClassifierImpl& classifier) {
    classifier.addClass("a");
    classifier.addClass("b");
    classifier.train("a", "ab cd");
    classifier.train("b", "cd ef");
    classifier.compact();
}

}  // namespace

TEST(ClassifierImpl, CloneClonesTheCallback) {
    RecordingFactory factory;
    ClassifierImpl classifier(&factory, 5, std::nan(""));
    trainUnsmoothed(classifier);
    // The clone reports through the same factory, so its NaN results reach the recorder that the
    // test reads.
    std::unique_ptr<Classifier> copy = classifier.clone();
    copy->classify("ab");
    ASSERT_FALSE(factory.reports->empty());
    EXPECT_EQ("A probability is not fininte. One of the normalized probabilities are not valid.",
              factory.reports->front().description);
}

TEST(ClassifierImplDeathTest, DefaultCallbackReportsAndEnds) {
    // The threadsafe style runs the death test in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ClassifierImpl classifier(nullptr, 5, std::nan(""));
    trainUnsmoothed(classifier);
    // The pattern must match the whole report that the default callback writes, as echoed on
    // standard error.
    EXPECT_DEATH(
        {
            // The report goes to standard output; show it on standard error
            // too so it can be matched.
            std::fflush(stdout);
            dup2(2, 1);
            classifier.classify("ab");
        },
        "An assertion occurred in the Classifier API.\n"
        "This could be serious and you should contact the developer with this information.\n"
        "Expression: ClassifierImpl failure\n"
        "Description: A probability is not fininte. One of the normalized probabilities are not valid.\n"
        "File: ClassifierImpl.cpp\n"
        "Line: 531\n");
}
