// Keywords, frequency histogram and fit, as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "support/Contains.h"

using tooltest::readFile;
using tooltest::BANNER;
using tooltest::RunResult;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::writeCorpus;
using tooltest::writeFile;

namespace {

using testsupport::contains;

// Splits the text at '\n' using getline. A final line break adds no empty line, and empty text
// gives an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The keyword lines printed under "- class" up to the next empty line.
std::vector<std::string> printedKeywords(const std::string& output, const std::string& className) {
    // The pattern includes the line breaks on both sides, so a class name that only appears inside
    // another line, or as the start of a longer class name, is not matched.
    std::size_t start = output.find("\n- " + className + "\n");
    if (start == std::string::npos) return {};
    // The start moves past "\n- ", the name and its "\n", which is the name's size plus 4. For
    // "few" that is 7 characters, landing on the first keyword line.
    start += className.size() + 4;
    // When no empty line follows, find returns npos and the length wraps to a very large value, so
    // substr takes everything to the end of the output.
    return linesOf(output.substr(start, output.find("\n\n", start) - start));
}

std::vector<std::string> fileKeywords(const std::string& report, const std::string& className) {
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(report)) {
        // An rfind at position 0 is a prefix test. The ';' after the name keeps "few" from
        // matching a class such as "fewer".
        if (line.rfind(className + ";", 0) == 0) lines.push_back(line);
    }
    return lines;
}

double probabilityOf(const std::string& printedLine) {
    // stod reads only the number after " p:" and stops at the first character that cannot belong
    // to it, so the " count:" part that follows on the line is ignored.
    return std::stod(printedLine.substr(printedLine.find(" p:") + 3));
}

}  // namespace

TEST(Keywords, ListsTheKeywordsOfEachClassAboveTheThreshold) {
    TempFolder folder;
    const std::string corpus = folder / "c";
    // The small class has five distinct words: one contains the report separator, one contains a
    // quote, and "common" is shared with the large class.
    writeFile(corpus + "/few/d0.txt", "alpha beta semi;colon quo\"te common");
    std::string many;
    // The 150 distinct words plus 20 copies of "common" give the large class 151 unique and 170
    // total features. Added to the small class's 5, that makes 155 unique and 175 total for the
    // merged corpus.
    for (int i = 0; i < 150; ++i) many += "m" + std::to_string(i) + " ";
    for (int i = 0; i < 20; ++i) many += "common ";
    writeFile(corpus + "/many/d0.txt", many);
    // An existing report.csv. A bare -report points at this path, and after the run the file must
    // still exist but be empty.
    writeFile(corpus + "/report.csv", "made before");
    const std::string perClass = folder / "keywords.csv";

    RunResult all = runTool({"-keywords", "-dir", corpus, "-fe_version", "6", "-report", "-report_per_class", perClass});
    ASSERT_EQ(0, all.exitCode) << all.output;
    EXPECT_EQ(0u, all.output.find(BANNER + "Training...\nReading training from corpus " + corpus + "\n"));
    // The large class's average per feature is 170 / 151 = 1.12583, printed in the default
    // six-digit format.
    EXPECT_TRUE(contains(all.output, "100% Finding top features...\nIntrospection for c\nAll classes merged: \n"
                                     "Unique features: 155\nTotal features: 175\n\n"
                                     "few\nUnique features:     5\nTotal features:      5\nAverage per feature: 1\n\n"
                                     "many\nUnique features:     151\nTotal features:      170\n"
                                     "Average per feature: 1.12583\n\n- few\n"))
        << all.output;
    // The shared word speaks for the small class; its count is summed over
    // both classes.
    const std::vector<std::string> few = printedKeywords(all.output, "few");
    // With no threshold given, all five words of the small class are printed.
    ASSERT_EQ(5u, few.size()) << all.output;
    EXPECT_EQ("common p:", few.back().substr(0, 9));
    EXPECT_TRUE(contains(few.back(), " count: 21"));
    EXPECT_LT(probabilityOf(few.back()), 0.7);
    // Printed keywords must be in non-increasing order of probability.
    for (std::size_t i = 1; i < few.size(); ++i) EXPECT_GE(probabilityOf(few[i - 1]), probabilityOf(few[i]));
    EXPECT_TRUE(contains(all.output, "\nsemi;colon p:"));
    EXPECT_TRUE(contains(all.output, "\nquo\"te p:"));
    // At most 100 printed, every one in the file. Keywords of equal
    // probability come in the order of their bytes, in every build.
    std::vector<std::string> tokens;
    for (int i = 0; i < 150; ++i) tokens.push_back("m" + std::to_string(i));
    // A byte-order sort puts "m0", "m1", "m10", "m100" before "m11". The printed list must match
    // the first 100 names of that order.
    std::sort(tokens.begin(), tokens.end());
    const std::vector<std::string> printed = printedKeywords(all.output, "many");
    ASSERT_EQ(100u, printed.size());
    for (std::size_t i = 0; i < printed.size(); ++i) {
        EXPECT_EQ(tokens[i] + " p:", printed[i].substr(0, tokens[i].size() + 3));
        // All the large class's own words have the same probability, so only the tie order decides
        // which 100 are printed.
        EXPECT_EQ(probabilityOf(printed[0]), probabilityOf(printed[i]));
    }

    const std::string report = readFile(perClass);
    // The file begins with a row of corpus, class, unique features and total features for each
    // class, then an empty line, then the keyword rows.
    EXPECT_EQ(0u, report.find("c;few;5;5\nc;many;151;170\n\nfew;")) << report;
    EXPECT_EQ(3u, fileKeywords(report, "few").size()) << report;
    EXPECT_TRUE(contains(report, "\nfew;common;"));
    // The file lists all 150 keywords of the large class, while the console stops at 100.
    EXPECT_EQ(150u, fileKeywords(report, "many").size());
    EXPECT_TRUE(contains(report, "\nmany;m0;"));
    EXPECT_TRUE(std::filesystem::exists(corpus + "/report.csv"));
    EXPECT_EQ("", readFile(corpus + "/report.csv"));

    // The threshold 0.7 follows -keywords directly, and without -report no summary file is asked
    // for.
    RunResult above = runTool({"-keywords", "0.7", "-dir", corpus, "-fe_version", "6", "-report_per_class", perClass});
    ASSERT_EQ(0, above.exitCode) << above.output;
    const std::vector<std::string> fewAbove = printedKeywords(above.output, "few");
    // Only "common", whose probability is below 0.7, drops out of the small class's list, leaving
    // four.
    EXPECT_EQ(4u, fewAbove.size());
    for (const std::string& line : fewAbove) EXPECT_GT(probabilityOf(line), 0.7) << line;
    const std::string reportAbove = readFile(perClass);
    // The per-class file is rewritten with the same threshold, so "common" is gone from it as
    // well.
    EXPECT_FALSE(contains(reportAbove, "common"));
    // All 150 keywords of the large class stay in the file, so each of them has a probability
    // above 0.7.
    EXPECT_EQ(150u, fileKeywords(reportAbove, "many").size());
}

TEST(FrequencyHistogram, CountsTheFeaturesOfEachCount) {
    TempFolder folder;
    const std::string corpus = folder / "h";
    // Class a has "one" once and "two" and "three" twice each, so count 1 occurs once and count 2
    // occurs twice. Class b has "four" three times, so count 3 occurs once.
    writeFile(corpus + "/a/d0.txt", "one two two");
    writeFile(corpus + "/a/d1.txt", "three three");
    writeFile(corpus + "/b/d0.txt", "four four four");
    RunResult run = runTool({"-frequency_histogram", "-dir", corpus, "-fe_version", "6"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(0u, run.output.find(BANNER + "Reading documents ...Reading documents ..."));
    EXPECT_TRUE(contains(run.output, "\nTraining on documents ...")) << run.output;
    // The histogram is written into the corpus folder and named after it. Each class's rows end
    // with an empty line.
    EXPECT_EQ("class_name;frequency;frequency_of_frequency;\na;1;1\na;2;2\n\nb;3;1\n\n",
              readFile(corpus + "/h_histogram.csv"));
}

TEST(Fit, SummarisesOneCrossValidationAtCutoffZero) {
    TempFolder folder;
    const std::string corpus = folder / "f";
    // Twelve documents for each of two classes gives the 24 documents shown in the corpus
    // information.
    writeCorpus(corpus, {"neg", "pos"}, 12);
    const std::string report = folder / "fit.csv";
    RunResult run = runTool({"-fit", "-dir", corpus, "-report_per_class", report});
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_TRUE(contains(run.output, "Corpus information\nNumber of documents: 24\nNumber of classes: 2\n\n"
                                     "Testing f... \nParsing classes for cache...  (neg)  (pos) \n\nTesting...\n"))
        << run.output;
    // Each rotation tests one document of each class.
    const std::string summary = "100, 1 TP: 20 F1-macro: 1 F1-micro: 1 Acc: 1\n0 0\n"
                                "Best unseen: 100 TP: 20 range: 100 < 100 < 100\nSome percent: 1\n";
    // This guard stops the substr below from running on an output shorter than the summary, where
    // the size difference would wrap around.
    ASSERT_GE(run.output.size(), summary.size());
    EXPECT_EQ(summary, run.output.substr(run.output.size() - summary.size())) << run.output;

    const std::string row = readFile(report);
    EXPECT_EQ(0u, row.find("corpus;docs;unique_features;total_features;mean_text_coverage;unseen;lower;upper;tp;fp;"
                           "fn;tn;\nf;24;"))
        << row;
    // The row ends with an unseen value of 100, lower and upper bounds of 100, 20 true positives,
    // no false positives or false negatives, and 20 true negatives. These are the same counts as
    // the console summary.
    EXPECT_TRUE(contains(row, ";1;100;100; 100;20;0;0;20;\n")) << row;
}
