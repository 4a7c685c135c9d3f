#include "corpustool/ConfusionMatrix.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <utility>
#include <vector>

#include "corpustool/Reports.h"
#include "foundation/debug/assertion.h"
#include "support/Sanitizers.h"

using borvane::classifier::ClassCounts;
using borvane::classifier::ConfusionMatrix;

namespace {

struct MeasureCase {
    const char* name;
    std::vector<std::string> classes;
    std::vector<std::pair<std::string, std::string>> documents;  // (reference, predicted)
    double accuracy;
    double macroPrecision;
    double macroRecall;
    double macroF1;
    double microF1;
    double tp, fp, fn, tn;
};

ConfusionMatrix build(const MeasureCase& c) {
    ConfusionMatrix matrix(c.classes);
    for (const auto& document : c.documents) matrix.add(document.first, document.second);
    return matrix;
}

TEST(ConfusionMatrix, MeasuresEqualHandComputedValues) {
    // Three classes, not symmetric: reference a predicted a,a,b,c; b predicted
    // b,b,a,a; c predicted c and a.
    //   a: tp 2 fn 2 fp 3 -> p 2/5, r 1/2, f1 4/9
    //   b: tp 2 fn 2 fp 1 -> p 2/3, r 1/2, f1 4/7
    //   c: tp 1 fn 1 fp 1 -> p 1/2, r 1/2, f1 1/2
    // total 10, diagonal 5; tn a = 10-2-2-3 = 3, b = 10-2-2-1 = 5, c = 10-1-1-1 = 7.
    const MeasureCase cases[] = {
        {"two classes",
         {"a", "b"},
         {{"a", "a"}, {"a", "b"}, {"b", "b"}},
         2.0 / 3.0, 0.75, 0.75, 2.0 / 3.0, 2.0 / 3.0, 2, 1, 1, 2},
        {"three asymmetric",
         {"a", "b", "c"},
         {{"a", "a"}, {"a", "a"}, {"a", "b"}, {"a", "c"}, {"b", "b"}, {"b", "b"}, {"b", "a"}, {"b", "a"},
          {"c", "c"}, {"c", "a"}},
         0.5, (0.4 + 2.0 / 3.0 + 0.5) / 3, 0.5, (4.0 / 9.0 + 4.0 / 7.0 + 0.5) / 3, 0.5, 5, 5, 5, 15},
        // Nothing ever predicted right: micro precision and recall are 0, so
        // micro F1 is 0/0, not a number.
        {"all wrong", {"a", "b"}, {{"a", "b"}, {"b", "a"}}, 0, 0, 0, 0, NAN, 0, 2, 2, 0},
        // Every document skipped: nothing to take the micro measures of.
        {"classes without counts", {"a", "b", "c"}, {}, 0, 0, 0, 0, NAN, 0, 0, 0, 0},
        {"no class", {}, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConfusionMatrix matrix = build(c);
        EXPECT_DOUBLE_EQ(c.accuracy, matrix.accuracy());
        EXPECT_DOUBLE_EQ(c.macroPrecision, matrix.macroPrecision());
        EXPECT_DOUBLE_EQ(c.macroRecall, matrix.macroRecall());
        EXPECT_DOUBLE_EQ(c.macroF1, matrix.macroF1());
        if (std::isnan(c.microF1)) {
            EXPECT_TRUE(std::isnan(matrix.microF1()));
            // Written as the stream writes a NaN, without a sign.
            EXPECT_EQ("nan", borvane::classifier::numberToString(matrix.microF1()));
        } else {
            EXPECT_DOUBLE_EQ(c.microF1, matrix.microF1());
        }
        EXPECT_DOUBLE_EQ(c.tp, matrix.truePositives());
        EXPECT_DOUBLE_EQ(c.fp, matrix.falsePositives());
        EXPECT_DOUBLE_EQ(c.fn, matrix.falseNegatives());
        EXPECT_DOUBLE_EQ(c.tn, matrix.trueNegatives());
    }
}

TEST(ConfusionMatrix, ClassCountsOfAsymmetricMatrix) {
    ConfusionMatrix matrix({"a", "b", "c"});
    const char* documents[][2] = {{"a", "a"}, {"a", "a"}, {"a", "b"}, {"a", "c"}, {"b", "b"},
                                  {"b", "b"}, {"b", "a"}, {"b", "a"}, {"c", "c"}, {"c", "a"}};
    for (const auto& document : documents) matrix.add(document[0], document[1]);

    struct Expected {
        const char* name;
        uint32_t tp, fn, fp, tn;
        uint32_t row;
    } expected[] = {{"a", 2, 2, 3, 3, 4}, {"b", 2, 2, 1, 5, 4}, {"c", 1, 1, 1, 7, 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        ClassCounts counts = matrix.classCounts(expected[i].name);
        EXPECT_EQ(expected[i].tp, counts.tp);
        EXPECT_EQ(expected[i].fn, counts.fn);
        EXPECT_EQ(expected[i].fp, counts.fp);
        EXPECT_EQ(expected[i].tn, counts.tn);
        EXPECT_EQ(expected[i].row, matrix.rowSum(i));
    }
    ClassCounts a = matrix.classCounts("a");
    EXPECT_DOUBLE_EQ(0.4, a.precision());
    EXPECT_DOUBLE_EQ(0.5, a.recall());
    EXPECT_DOUBLE_EQ(4.0 / 9.0, ClassCounts::f1(a));
}

TEST(ConfusionMatrix, PerClassMeasuresOfEmptyDenominatorsAreZero) {
    ClassCounts none;
    EXPECT_EQ(0.0, none.precision());
    EXPECT_EQ(0.0, none.recall());
    EXPECT_EQ(0.0, ClassCounts::f1(none));
    ClassCounts onlyMissed;
    onlyMissed.fn = 3;
    EXPECT_EQ(0.0, ClassCounts::f1(onlyMissed));
}

TEST(ConfusionMatrix, RendersPredictedClassesAsRows) {
    ConfusionMatrix matrix({"a", "b", "c"});
    matrix.add("a", "a");
    matrix.add("a", "b");
    matrix.add("b", "b");
    matrix.add("c", "a");
    matrix.add("c", "a");
    // Row "a" holds what was predicted a: one of reference a, two of c.
    EXPECT_EQ(";a;b;c\na;1;0;2\nb;1;1;0\nc;0;0;0\n", matrix.toString());
    EXPECT_EQ("", ConfusionMatrix().toString());

    ConfusionMatrix two({"a", "b"});
    two.add("a", "a");
    two.add("a", "b");
    two.add("b", "b");
    EXPECT_EQ(";a;b\na;1;0\nb;1;1\n", two.toString());
}

// Names that would break a row of the semicolon-separated file are quoted;
// a class named twice is counted under its first place, as every lookup does.
TEST(ConfusionMatrix, RendersNamesThatHoldSeparatorsQuoted) {
    ConfusionMatrix matrix({"b;c", "say \"hi\"", "two\nlines", "a"});
    matrix.add("a", "b;c");
    matrix.add("two\nlines", "two\nlines");
    EXPECT_EQ(";\"b;c\";\"say \"\"hi\"\"\";\"two\nlines\";a\n"
              "\"b;c\";0;0;0;1\n"
              "\"say \"\"hi\"\"\";0;0;0;0\n"
              "\"two\nlines\";0;0;1;0\n"
              "a;0;0;0;0\n",
              matrix.toString());

    ConfusionMatrix twice({"x", "y", "x"});
    twice.add("x", "y");
    EXPECT_EQ(1u, twice.count(0, 1));
    EXPECT_EQ(0u, twice.rowSum(2));
}

// The counts of many classes, most of them never met, and where the sums
// stand: what a test of a wide classifier with a few documents holds.
TEST(ConfusionMatrix, ManyClassesCostWhatTheirCountsCost) {
    constexpr std::size_t CLASSES = 8192;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < CLASSES; ++i) names.push_back("class" + std::to_string(i));

    if (QUARVEL_SANITIZED) GTEST_SKIP() << "the sanitizers' allocators do not report to mallinfo2";
    const std::size_t before = mallinfo2().uordblks;
    ConfusionMatrix matrix(names);
    matrix.add("class7", "class7");
    matrix.add("class8000", "class7");
    matrix.add("class8000", "class8000");
    const std::size_t grown = mallinfo2().uordblks - before;
    // A table of classes x classes would take 256 MiB; names and sums take
    // about 100 bytes a class.
    EXPECT_LT(grown, std::size_t{2} << 20);

    EXPECT_EQ(2u, matrix.count(CLASSES - 192, 7) + matrix.count(7, 7));
    EXPECT_EQ(3u, matrix.totalSum());
    EXPECT_EQ(2u, matrix.columnSum(7));
    const ClassCounts seven = matrix.classCounts("class7");
    EXPECT_EQ(1u, seven.tp);
    EXPECT_EQ(1u, seven.fp);
    EXPECT_EQ(1u, seven.tn);
    EXPECT_DOUBLE_EQ(2.0 / 3.0, matrix.accuracy());
    EXPECT_DOUBLE_EQ((0.5 + 1.0) / CLASSES, matrix.macroPrecision());
    EXPECT_DOUBLE_EQ(3.0 * CLASSES - 4.0, matrix.trueNegatives());
}

class CapturedReport : public debug::ReportHook {
public:
    void report(const std::string& text) override { reports += text; }
    std::string reports;
};

TEST(ConfusionMatrix, UnknownClassIsAnAssertion) {
    CapturedReport hook;
    debug::setReportHook(&hook);
    ConfusionMatrix matrix({"a", "b"});
    matrix.add("a", "x");
    debug::setReportHook(nullptr);
    EXPECT_NE(std::string::npos, hook.reports.find("Encountered a non existing class in confusion matrix.")) << hook.reports;
    EXPECT_NE(std::string::npos, hook.reports.find("false")) << hook.reports;
}

}  // namespace
