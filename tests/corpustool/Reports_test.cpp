/*
 * Tests the report helpers: corpusName, which names a corpus from its folder path; numberToString;
 * the console block printed for one cutoff result; and writeReports, which writes the summary,
 * per-class and confusion matrix files. exampleResult builds one small two-class tally, and every
 * expected number below is traced from it. ReportFixture parses real flags into a ToolConfig,
 * wraps the file system in a ToolContext and runs writeReports over a small folder corpus, so
 * repeated runs can show files being replaced or, with -append, extended.
 */
#include "corpustool/Reports.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "corpustool/CrossValidation.h"
#include "corpustool/DirCorpus.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "corpustool/windows/file/FileFinder.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "ToolTestSupport.h"

using borvane::classifier::ConfusionMatrix;
using borvane::classifier::CutoffResult;
using borvane::classifier::ToolConfig;
using borvane::classifier::ToolContext;
using tooltest::readFile;
using tooltest::TempFolder;
using tooltest::writeFile;

namespace {

TEST(Reports, CorpusName) {
    struct Case {
        const char* folder;
        const char* name;
    } cases[] = {
        {"/corpora/news/", "news"}, {"/corpora/news", "news"}, {"news", "news"}, {"x", "Unnamed"},
        {"", "Unnamed"}, {"a/", "a"}, {"/n", "n"},
        // Every trailing separator goes; separators alone name nothing.
        {"/data/corpus//", "corpus"}, {"news///", "news"}, {"a//", "a"}, {"//", "Unnamed"}, {"///", "Unnamed"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.name, borvane::classifier::corpusName(c.folder)) << c.folder;
}

TEST(Reports, NumbersInTheDefaultFormat) {
    EXPECT_EQ("0.95", borvane::classifier::numberToString(0.95));
    EXPECT_EQ("0", borvane::classifier::numberToString(0.0));
    // Numbers are printed in the default stream format, with six significant digits and exponent
    // notation for large values.
    EXPECT_EQ("1.23457e+06", borvane::classifier::numberToString(1234567.0));
}

// The tally has label a predicted as a, label a predicted as b, and label b predicted as b. Class
// a gets TP 1, FN 1 and class b gets TP 1, FP 1, giving accuracy 2/3, macro precision and recall
// (1 + 0.5) / 2 = 0.75, and an F1 of 0.667 for each class.
CutoffResult exampleResult(double cutoff, uint32_t skipped) {
    CutoffResult result;
    result.matrix = ConfusionMatrix({"a", "b"});
    result.matrix.add("a", "a");
    result.matrix.add("a", "b");
    result.matrix.add("b", "b");
    result.cutoff = cutoff;
    result.skipped = skipped;
    return result;
}

TEST(Reports, ConsoleBlock) {
    // The skipped share is skipped over skipped plus counted documents: 7 / (7 + 3) = 0.700.
    EXPECT_EQ("######################################\n"
              "news\ncutoff: 0.95 => skipped: 0.700 (7/10)\n"
              "######################################\n"
              "TP:2.000 FP:1.000 FN:1.000 TN:2.000\n"
              "Accuracy: 0.667 (2/3)\n"
              "Macro-precision: 0.750\n"
              "Macro-recall: 0.750\n"
              "Macro-F1: 0.667\n"
              "Micro-F1:0.667\n"
              "\n"
              "-- a\nTP:1 FP:0 FN:1 TN:1\nPrecision: 1.000\nRecall: 0.500\nF1: 0.667\n\n"
              "-- b\nTP:1 FP:1 FN:0 TN:1\nPrecision: 0.500\nRecall: 1.000\nF1: 0.667\n\n",
              borvane::classifier::consoleReport(exampleResult(0.95, 7), "news"));

    std::string zero = borvane::classifier::consoleReport(exampleResult(0.0, 0), "news");
    // At cutoff 0 the line holds only the cutoff, with no skipped part.
    EXPECT_EQ(0u, zero.find("######################################\nnews\ncutoff: 0\n####"));
    // Nothing seen at all: the skipped share is 0/0, not a number; a matrix
    // without classes has a micro F1 of 0.
    CutoffResult empty;
    empty.cutoff = 0.5;
    std::string none = borvane::classifier::consoleReport(empty, "news");
    EXPECT_NE(std::string::npos, none.find("cutoff: 0.5 => skipped: nan (0/0)\n")) << none;
    EXPECT_NE(std::string::npos, none.find("Micro-F1:0.000\n")) << none;
    // Every document skipped: the micro F1 has no denominator.
    CutoffResult skipped = exampleResult(1.0, 3);
    skipped.matrix = borvane::classifier::ConfusionMatrix({"a", "b"});
    const std::string all = borvane::classifier::consoleReport(skipped, "news");
    // With an empty matrix the share is 3 / (3 + 0) = 1.000.
    EXPECT_NE(std::string::npos, all.find("cutoff: 1 => skipped: 1.000 (3/3)\n")) << all;
    EXPECT_NE(std::string::npos, all.find("Macro-F1: 0.000\nMicro-F1:nan\n")) << all;
}

struct ReportFixture {
    TempFolder folder;
    io::filesystem::LoadFileImpl loadFile;
    io::filesystem::SaveFileImpl saveFile;
    io::filesystem::ExistsFileImpl existsFile;
    windows::file::FileFinderImpl finder;
    std::ostringstream out;

    void run(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        // argv points into the strings owned by arguments, which lives until run returns, so the
        // pointers stay valid while the config is parsed.
        for (std::string& argument : arguments) argv.push_back(&argument[0]);
        // The fixture folder is passed as the executable folder, which becomes the default corpus
        // directory. Here -dir overrides it.
        ToolConfig config(folder.path(), static_cast<int>(argv.size()), argv.data());
        ToolContext context{config,    loadFile,  saveFile,  existsFile, finder,
                            out,       config.dir, borvane::classifier::corpusName(config.dir)};
        borvane::classifier::DirCorpus corpus(out, loadFile, finder, config.dir, config.filter);
        // The results are the same two fixed tallies on every run. The corpus only supplies the
        // document counts and feature counts that appear in the reports.
        std::vector<CutoffResult> results{exampleResult(0.0, 0), exampleResult(0.95, 7)};
        borvane::classifier::writeReports(context, corpus, results);
    }
};

TEST(Reports, WritesAndAppendsTheFiles) {
    ReportFixture fixture;
    const std::string corpus = fixture.folder / "news";
    writeFile(corpus + "/a/1.txt", "alpha beta");
    writeFile(corpus + "/a/2.txt", "alpha");
    writeFile(corpus + "/b/1.txt", "gamma");
    const std::string matrixFile = fixture.folder / "cm.csv";
    std::vector<std::string> arguments{"-test", "-dir", corpus, "-report", "-report_per_class",
                                       "-report_confusion_matrix", matrixFile};

    fixture.run(arguments);
    // The fields are corpus, 3 documents, 2 classes, two zero mean times, the cutoff, TP 2, FP 1,
    // macro precision and recall 0.75, and macro F1 and accuracy 0.666667.
    const std::string summaryRows = "news;3;2;0;0;0;2;1;0.75;0.75;0.666667;0.666667;\n"
                                    "news;3;2;0;0;0.95;2;1;0.75;0.75;0.666667;0.666667;\n";
    const std::string summaryHeader =
        "corpus;documents;number_of_classes;mean_classify_time;mean_training_time;cutoff;tp;fp;macro-p;macro-r;"
        "macro-f1;accuracy\n";
    EXPECT_EQ(summaryHeader + summaryRows, readFile(corpus + "/report.csv"));

    // Class a: 2 documents, features alpha (2), beta and the pair "alpha be"
    // -> 3 unique, 4 in all.
    const std::string perClassRows = "news;a;2;3;4;0;1;0;1;1;1;0.5;0.666667;0.666667;\n"
                                     "news;b;1;1;1;0;1;1;0;1;0.5;1;0.666667;0.666667;\n"
                                     "news;a;2;3;4;0.95;1;0;1;1;1;0.5;0.666667;0.666667;\n"
                                     "news;b;1;1;1;0.95;1;1;0;1;0.5;1;0.666667;0.666667;\n";
    const std::string perClassHeader =
        "corpus;class;documents;unique_features;total_features;cutoff;tp;fp;fn;tn;precision;recall;f1;accuracy;\n";
    EXPECT_EQ(perClassHeader + perClassRows, readFile(corpus + "/report_per_class.csv"));

    // Rows are the predicted class and columns the label. Label a predicted as b therefore puts a
    // 1 in row b, column a.
    const std::string matrices = "news cutoff=0;a;b\na;1;0\nb;1;1\n\nnews cutoff=0.95;a;b\na;1;0\nb;1;1\n\n";
    const std::string explanation = "Colums are the correct (reference) and rows are the predicted (response).\n";
    EXPECT_EQ(explanation + matrices, readFile(matrixFile));
    EXPECT_NE(std::string::npos, fixture.out.str().find("Saved report to '" + corpus + "/report.csv'.\n"
                                                        "Saved per class report to '" + corpus +
                                                        "/report_per_class.csv'.\nSaved confusion matrix report to '" +
                                                        matrixFile + "'.\n"));

    // Without -append every file is replaced; the matrix file that exists
    // gets no explanation line.
    fixture.run(arguments);
    EXPECT_EQ(summaryHeader + summaryRows, readFile(corpus + "/report.csv"));
    // The second run replaces the matrix file with the two matrices alone.
    EXPECT_EQ(matrices, readFile(matrixFile));

    arguments.push_back("-append");
    fixture.run(arguments);
    // With -append every file keeps its earlier content and gets both result rows again. No header
    // or explanation is added.
    EXPECT_EQ(summaryHeader + summaryRows + summaryRows, readFile(corpus + "/report.csv"));
    EXPECT_EQ(perClassHeader + perClassRows + perClassRows, readFile(corpus + "/report_per_class.csv"));
    EXPECT_EQ(matrices + matrices, readFile(matrixFile));
}

}  // namespace
