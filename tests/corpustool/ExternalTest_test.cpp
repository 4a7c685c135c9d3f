// The external test as a user runs it: a classifier from a corpus folder or
// a classifier file, tested on a second corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ToolTestSupport.h"
#include "support/Contains.h"

using tooltest::readFile;
using tooltest::BANNER;
using tooltest::RunResult;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::writeCorpus;

namespace {

using testsupport::contains;

}  // namespace

TEST(ExternalTest, SkipsUnknownClassesAndReportsOnTheTrainingCorpus) {
    TempFolder folder;
    const std::string training = folder / "train";
    const std::string testing = folder / "test";
    writeCorpus(training, {"neg", "pos"}, 12);
    // "other" sorts between the two known classes; its documents would be
    // counted wrong if they were classified.
    writeCorpus(testing, {"neg", "other", "pos"}, 4);

    RunResult run = runTool({"-test_external", testing, "-dir", training, "-cutoffs", "0", "0.5", "-report",
                             "-report_per_class"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    const std::string& out = run.output;
    EXPECT_EQ(0u, out.find(BANNER + "Reading testing from " + testing + "\nReading documents ...")) << out;
    EXPECT_TRUE(contains(out, "\nReading training from corpus " + training + "\nReading documents ...")) << out;
    EXPECT_TRUE(contains(out, "100% Testing...\nSkipping other as it's not in the training set.\n"
                              "######################################\ntrain\ncutoff: 0\n"
                              "######################################\nTP:8.000 FP:0.000 FN:0.000 TN:8.000\n"
                              "Accuracy: 1.000 (8/8)\n"))
        << out;
    EXPECT_TRUE(contains(out, "train\ncutoff: 0.5 => skipped: 0.000 (0/8)\n")) << out;
    EXPECT_FALSE(contains(out, "test taken:"));
    EXPECT_TRUE(contains(out, "Saved report to '" + training + "/report.csv'.\nSaved per class report to '" +
                                  training + "/report_per_class.csv'.\n"))
        << out;

    // The figures of the training corpus; classifications take no time, and
    // no training is timed: its mean has no denominator.
    const std::string summary = readFile(training + "/report.csv");
    EXPECT_TRUE(contains(summary, "\ntrain;24;2;0;nan;0;8;0;1;1;1;1;\ntrain;24;2;0;nan;0.5;8;0;1;1;1;1;\n")) << summary;
    const std::string perClass = readFile(training + "/report_per_class.csv");
    EXPECT_TRUE(contains(perClass, "\ntrain;neg;12;")) << perClass;
    EXPECT_TRUE(contains(perClass, ";0;4;0;0;4;1;1;1;1;\n")) << perClass;
}

TEST(ExternalTest, FromAClassifierFileWritesNoReport) {
    TempFolder folder;
    const std::string training = folder / "train";
    writeCorpus(training, {"neg", "pos"}, 12);
    writeCorpus(folder / "test", {"neg", "pos"}, 3);
    ASSERT_EQ(0, runTool({"-build", "-dir", training}).exitCode);

    const std::string file = training + "/train.dat";
    RunResult run = runTool({"-test_external", folder / "test", "-dir", file, "-cutoffs", "0", "0.9", "-report",
                             folder / "summary.csv", "-report_confusion_matrix", folder / "matrix.csv"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_TRUE(contains(run.output, "\nReading training from dat file " + file + "\nTesting...\n#####")) << run.output;
    EXPECT_TRUE(contains(run.output, "\ntrain.dat\ncutoff: 0\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "\ntrain.dat\ncutoff: 0.9 => skipped: ")) << run.output;
    EXPECT_TRUE(contains(run.output, "Accuracy: 1.000 (6/6)\n")) << run.output;
    EXPECT_FALSE(contains(run.output, "Saved"));
    EXPECT_FALSE(std::filesystem::exists(folder / "summary.csv"));
    EXPECT_FALSE(std::filesystem::exists(folder / "matrix.csv"));
}

namespace {

template <class T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A classifier file of the most classes a classifier holds: class cNNNNN
// knows the one feature wNNNNN.
std::string widestClassifierFile() {
    constexpr uint16_t CLASSES = 65535;
    auto numbered = [](char letter, uint32_t i) {
        std::string text = std::to_string(i);
        return letter + std::string(5 - text.size(), '0') + text;
    };
    std::string out;
    put<uint32_t>(out, 5);
    put<uint32_t>(out, 5);
    put<double>(out, 0.05);
    put<uint16_t>(out, CLASSES);
    for (uint32_t i = 0; i < CLASSES; ++i) {
        put<uint32_t>(out, 6);
        out += numbered('c', i);
        put<uint16_t>(out, static_cast<uint16_t>(i));
        put<uint32_t>(out, 1);
        put<uint32_t>(out, 1);
    }
    for (uint32_t lane = 0; lane < 32; ++lane) {
        put<uint32_t>(out, lane == 6 ? CLASSES : 0);
        if (lane != 6) continue;
        for (uint32_t i = 0; i < CLASSES; ++i) {
            out += numbered('w', i);
            put<uint16_t>(out, static_cast<uint16_t>(i));
            put<uint32_t>(out, 1);
        }
    }
    return out;
}

}  // namespace

// Against a classifier of 65535 classes the test grew past 16 GB for two
// documents (its confusion matrix was a table of classes x classes); it now
// takes what the documents take.
TEST(ExternalTest, AClassifierOfTheMostClassesIsTestedInLittleTimeAndMemory) {
    TempFolder folder;
    tooltest::writeFile(folder / "wide.dat", widestClassifierFile());
    tooltest::writeFile(folder / "test/c00007/a.txt", "w00007 w00007");
    tooltest::writeFile(folder / "test/c65534/b.txt", "w65534");

    RunResult run = runTool({"-test_external", folder / "test", "-dir", folder / "wide.dat"}, 60);
    ASSERT_EQ(0, run.exitCode) << run.output.substr(0, 2000);
    EXPECT_TRUE(contains(run.output, "\nwide.dat\ncutoff: 0\n######################################\n"
                                     "TP:2.000 FP:0.000 FN:0.000 TN:131068.000\nAccuracy: 1.000 (2/2)\n"))
        << run.output.substr(0, 2000);
    EXPECT_TRUE(contains(run.output, "\n-- c65534\nTP:1 FP:0 FN:0 TN:1\n"));
}
