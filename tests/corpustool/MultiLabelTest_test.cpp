/*
 * Tests multi-label evaluation in three layers: how one document's ranked classes are tallied into
 * a ConfusionMatrix against its labels, how the index file naming each document and its labels is
 * read, and the whole -test -multi_label run, including the indexes it refuses. matrixOf builds an
 * expected matrix from (label, ranked class) pairs, and sameCounts compares two matrices through
 * their printed text. The full run is checked by rebuilding its expected tally while the corpus is
 * written and printing that tally through measures.
 */
#include "corpustool/MultiLabelTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ToolTestSupport.h"
#include "corpustool/ConfusionMatrix.h"
#include "foundation/io/filesystem/FileSystemImpl.h"

using borvane::classifier::ConfusionMatrix;
using borvane::classifier::countRanking;
using borvane::classifier::keysByValueDescending;
using borvane::classifier::MultiLabelIndex;
using borvane::classifier::readMultiLabelIndex;
using tooltest::BANNER;
using tooltest::RunResult;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::writeFile;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each pair is passed to add in (label, ranked class) order, the same order countRanking is
// expected to use. A matrix built from an empty list has all counts zero.
ConfusionMatrix matrixOf(const std::vector<std::string>& classes, const Pairs& pairs) {
    ConfusionMatrix matrix(classes);
    for (const auto& pair : pairs) matrix.add(pair.first, pair.second);
    return matrix;
}

// Two matrices count as equal when their toString texts match, so the comparison covers whatever
// toString prints and nothing more.
bool sameCounts(const ConfusionMatrix& a, const ConfusionMatrix& b) { return a.toString() == b.toString(); }

// The six lines of measures, as the test prints them.
std::string measures(const ConfusionMatrix& matrix) {
    // Mirrors the tool's console output: the four totals on one line, then accuracy, the macro
    // precision, recall and F1, and the micro F1, each on its own line.
    std::ostringstream text;
    text << "TP:" << matrix.truePositives() << " FP:" << matrix.falsePositives() << " FN:" << matrix.falseNegatives()
         << " TN:" << matrix.trueNegatives() << "\nAccuracy       : " << matrix.accuracy()
         << "\nMacro precision: " << matrix.macroPrecision() << "\nMacro recall   : " << matrix.macroRecall()
         << "\nMacro f1       : " << matrix.macroF1() << "\nMicro f1       : " << matrix.microF1() << "\n";
    return text.str();
}

}  // namespace

TEST(MultiLabelTest, RankedClassesAreCountedAgainstTheLabels) {
    const std::vector<std::string> classes{"a", "b", "c", "d"};
    struct Case {
        std::vector<std::string> labels;
        std::vector<std::string> ranking;
        Pairs counted;
    } cases[] = {
        // A ranked class that is a label counts for itself, any other
        // against the first label.
        {{"a", "b"}, {"b", "c", "a", "d"}, {{"b", "b"}, {"a", "c"}}},
        {{"c"}, {"c", "a"}, {{"c", "c"}}},
        // More labels than ranked classes: only the ranked ones count.
        {{"a", "b", "a", "d", "c"}, {"d", "b"}, {{"d", "d"}, {"b", "b"}}},
        {{"a", "a", "a"}, {"b", "a"}, {{"a", "b"}, {"a", "a"}}},
        {{}, {"a", "b"}, {}},
    };
    // The number of ranked classes taken is capped by the number of labels. For example, labels
    // {a, a, a} with ranking {b, a} give (a, b) and then (a, a), and an empty label list counts
    // nothing.
    for (const Case& c : cases) {
        ConfusionMatrix matrix(classes);
        countRanking(matrix, c.labels, c.ranking);
        EXPECT_TRUE(sameCounts(matrixOf(classes, c.counted), matrix)) << matrix.toString();
    }

    // The result is ordered by descending value: b (0.5), then a and c (0.25 each, in that order),
    // then d (0.0).
    EXPECT_EQ((std::vector<std::string>{"b", "a", "c", "d"}),
              keysByValueDescending({{"a", 0.25}, {"b", 0.5}, {"c", 0.25}, {"d", 0.0}}));
}

TEST(MultiLabelTest, IndexLinesNameAFileAndItsLabels) {
    TempFolder folder;
    writeFile(folder / "one.txt", "first text");
    writeFile(folder / "sub/two.txt", "second text");
    // A carriage return stays with the last label, two blanks make an empty
    // label, and the last line break starts no further line.
    writeFile(folder / "index.txt", "one.txt sport politics\r\nsub/two.txt  sport\none.txt\n");
    // The file loader reads the index and the files it names relative to the folder given to
    // readMultiLabelIndex.
    io::filesystem::LoadFileImpl loadFile;
    const MultiLabelIndex index = readMultiLabelIndex(loadFile, folder.path());
    // There is one text per index line, so a file that appears twice is read twice.
    EXPECT_EQ((std::vector<std::string>{"first text", "second text", "first text"}), index.texts);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"sport", "politics\r"}, {"", "sport"}, {}}), index.labels);
    // allLabels holds each distinct label once, in the order it is first seen. "sport" appears
    // twice in the index but is listed once.
    EXPECT_EQ((std::vector<std::string>{"sport", "politics\r", ""}), index.allLabels);
}

TEST(MultiLabelTest, TenRotationsOverTheIndexedDocuments) {
    TempFolder folder;
    const std::vector<std::string> names{"sport", "politics", "weather"};
    const std::vector<std::string> words{"goal match team score", "vote party minister law",
                                         "rain wind cloud storm"};
    std::string index;
    Pairs expected;
    // 23 documents: fold 2, so documents 20 to 22 train in every rotation
    // and are never tested.
    for (int i = 0; i < 23; ++i) {
        // Document i always carries class i % 3, and each odd document also carries the next
        // class. For example, document 5 is labelled weather and sport.
        std::vector<int> labels{i % 3};
        if (i % 2 == 1) labels.push_back((i + 1) % 3);
        std::string text = "doc" + std::to_string(i);
        // Each label's four words are written twice, so the text of a two-label document holds
        // both vocabularies.
        for (int label : labels) text += " " + words[label] + " " + words[label];
        std::string line = "d" + std::to_string(i) + ".txt";
        if (i == 4) {
            // Labelled politics, written about the weather.
            text = "doc4 " + words[2] + " " + words[2];
            // Document 4 has a single label that disagrees with its text, so it gives the only
            // (politics, weather) error in the tally.
            line += " politics";
            expected.push_back({"politics", "weather"});
        } else if (i == 6) {
            // Four labels for three classes: the two classes ranked after
            // sport count against it.
            line += " sport sport sport sport";
            expected.insert(expected.end(), {{"sport", "sport"}, {"sport", "politics"}, {"sport", "weather"}});
        } else {
            for (int label : labels) {
                line += " " + names[label];
                // Only documents below 20 are tested and tallied. Documents 4 and 6 are both below
                // 20, so they are always counted.
                if (i < 20) expected.push_back({names[label], names[label]});
            }
        }
        writeFile(folder / ("d" + std::to_string(i) + ".txt"), text);
        index += line + "\n";
    }
    writeFile(folder / "index.txt", index);

    // The feature extractor version is fixed, so the ranking and therefore the printed measures
    // are exact.
    RunResult run = runTool({"-test", "-multi_label", "-dir", folder.path(), "-fe_version", "9"});
    EXPECT_EQ(0, run.exitCode);
    // The whole console output must be the banner followed by the six lines of measures, with no
    // progress text in between.
    EXPECT_EQ(BANNER + measures(matrixOf(names, expected)), run.output);
}

TEST(MultiLabelTest, UnusableIndexesEndWithAnError) {
    TempFolder folder;
    // Twelve documents exist, but only the lines of the index decide how many are tested.
    for (int i = 0; i < 12; ++i) writeFile(folder / ("d" + std::to_string(i) + ".txt"), "text " + std::to_string(i));
    std::string nine;
    // Nine index lines is one short of the minimum needed for ten rotations.
    for (int i = 0; i < 9; ++i) nine += "d" + std::to_string(i) + ".txt a\n";
    struct Case {
        std::string index;
        std::string message;
    } cases[] = {
        {nine, "The multi-label index '" + folder / "index.txt" +
                   "' lists 9 documents; at least 10 are needed to test in 10 rotations."},
        {"", "The multi-label index '" + folder / "index.txt" +
                 "' lists 0 documents; at least 10 are needed to test in 10 rotations."},
        {nine + "d9.txt a\nd10.txt a  b\nd11.txt b\n", "Trying to add a class with an empty name."},
    };
    // Each case rewrites the same index file. The run must stop with exit code 1, and the banner
    // plus the message must be the whole output.
    for (const Case& c : cases) {
        writeFile(folder / "index.txt", c.index);
        RunResult run = runTool({"-test", "-multi_label", "-dir", folder.path()});
        EXPECT_EQ(1, run.exitCode);
        EXPECT_EQ(BANNER + c.message, run.output);
    }
    // With no index file at all, the run fails with an error that includes the index path.
    std::filesystem::remove(folder / "index.txt");
    RunResult missing = runTool({"-test", "-multi_label", "-dir", folder.path()});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.output.find(folder / "index.txt")) << missing.output;
}
