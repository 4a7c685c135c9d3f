// Fields of the semicolon-separated reports that hold a separator, a quote
// or a line break are written quoted, as spreadsheet programs read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "corpustool/CsvField.h"

using borvane::classifier::csvField;
using tooltest::readFile;
using tooltest::RunResult;
using tooltest::runTool;
using tooltest::TempFolder;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows of a semicolon-separated text as a spreadsheet program reads
// them: a field in double quotes may hold ';', line breaks and doubled
// quotes. Empty lines give no row.
Rows parseRows(const std::string& text) {
    Rows rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool lineHasText = false;
    // Parses one character at a time. Inside quotes, only a quote character has a special meaning.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote. The bounds check means a
            // quote at the very end of the text simply ends quoting.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        // An opening quote marks the line as having text, so a line holding only "" still produces
        // a row with one empty field.
        if (c == '"') {
            quoted = true;
            lineHasText = true;
        } else if (c == ';') {
            row.push_back(field);
            field.clear();
            lineHasText = true;
        } else if (c == '\n') {
            // Only a line break closes a row. Text after the last line break produces no row, and
            // an empty line produces none either.
            if (lineHasText) {
                row.push_back(field);
                rows.push_back(row);
            }
            row.clear();
            field.clear();
            lineHasText = false;
        } else {
            field += c;
            lineHasText = true;
        }
    }
    return rows;
}

}  // namespace

TEST(ReportFields, OnlyFieldsThatWouldBreakARowAreQuoted) {
    struct Case {
        std::string text;
        std::string field;
    } cases[] = {
        {"news", "news"},
        {"", ""},
        {"two words, a comma", "two words, a comma"},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.field, csvField(c.text)) << c.text;
        // Round trip: the field written by csvField, followed by ";next" and a line break, must
        // read back as exactly two fields, the original text and "next".
        EXPECT_EQ((Rows{{c.text, "next"}}), parseRows(csvField(c.text) + ";next\n")) << c.text;
    }
}

// Class and corpus names with separators, quotes and line breaks keep every
// row of every report whole.
TEST(ReportFields, ReportsOfAwkwardNamesReadBackAsWritten) {
    TempFolder folder;
    // The ';' in the corpus folder name also ends up in the corpus column of every report.
    const std::string corpus = folder / "my;corpus";
    const std::vector<std::string> classes = {"plain", "semi;colon", "say \"hi\"", "two\nlines"};
    tooltest::writeCorpus(corpus, classes, 10);

    RunResult test = runTool({"-test", "-dir", corpus, "-cutoffs", "0", "0.5", "-report", folder / "summary.csv",
                              "-report_per_class", folder / "classes.csv", "-report_confusion_matrix",
                              folder / "matrix.csv"});
    ASSERT_EQ(0, test.exitCode) << test.output;

    const Rows summary = parseRows(readFile(folder / "summary.csv"));
    // A header row plus one row for each of the two cutoffs.
    ASSERT_EQ(3u, summary.size());
    for (std::size_t r = 1; r < summary.size(); ++r) {
        // The 12 values plus the trailing ';' give a 13th, empty field.
        ASSERT_EQ(13u, summary[r].size());
        EXPECT_EQ("my;corpus", summary[r][0]);
    }

    const Rows perClass = parseRows(readFile(folder / "classes.csv"));
    // A header row plus one row per class for each cutoff.
    ASSERT_EQ(1u + 2 * classes.size(), perClass.size());
    std::vector<std::string> named;
    for (std::size_t r = 1; r < perClass.size(); ++r) {
        ASSERT_EQ(15u, perClass[r].size()) << r;
        EXPECT_EQ("my;corpus", perClass[r][0]);
        // writeCorpus created 10 documents per class, and every class row reports that count in
        // its third field.
        EXPECT_EQ("10", perClass[r][2]);
        named.push_back(perClass[r][1]);
    }
    // Each class name must read back whole, exactly once per cutoff.
    for (const std::string& name : classes) EXPECT_EQ(2, std::count(named.begin(), named.end(), name)) << name;

    // Per cutoff a header row (the corpus and cutoff, then the classes) and
    // a row per class; the first row is the explanation.
    const Rows matrix = parseRows(readFile(folder / "matrix.csv"));
    ASSERT_EQ(1u + 2 * (1 + classes.size()), matrix.size());
    // The first field of a header row is the corpus name, then " cutoff=", then the cutoff in the
    // default number format.
    EXPECT_EQ("my;corpus cutoff=0", matrix[1][0]);
    EXPECT_EQ("my;corpus cutoff=0.5", matrix[1 + 1 + classes.size()][0]);
    // Every row has one label column plus one column per class.
    for (std::size_t r = 1; r < matrix.size(); ++r) ASSERT_EQ(1 + classes.size(), matrix[r].size()) << r;
    std::vector<std::string> header(matrix[1].begin() + 1, matrix[1].end());
    // The class rows follow the order of the header columns, whatever that order is.
    for (std::size_t c = 0; c < classes.size(); ++c) EXPECT_EQ(header[c], matrix[2 + c][0]);
    for (const std::string& name : classes) EXPECT_EQ(1, std::count(header.begin(), header.end(), name)) << name;

    RunResult keywords = runTool({"-keywords", "-dir", corpus, "-report_per_class", folder / "keywords.csv"});
    ASSERT_EQ(0, keywords.exitCode) << keywords.output;
    const Rows keywordRows = parseRows(readFile(folder / "keywords.csv"));
    // The per-class rows come first, one per class, and the keyword rows follow. The empty line
    // between the two parts gives no row.
    ASSERT_GT(keywordRows.size(), classes.size());
    for (std::size_t r = 0; r < classes.size(); ++r) {
        ASSERT_EQ(4u, keywordRows[r].size()) << r;
        EXPECT_EQ("my;corpus", keywordRows[r][0]);
    }
    for (std::size_t r = classes.size(); r < keywordRows.size(); ++r) {
        ASSERT_EQ(4u, keywordRows[r].size()) << r;
        EXPECT_EQ(1, std::count(classes.begin(), classes.end(), keywordRows[r][0])) << keywordRows[r][0];
    }

    RunResult histogram = runTool({"-frequency_histogram", "-dir", corpus});
    ASSERT_EQ(0, histogram.exitCode) << histogram.output;
    // The histogram file takes the corpus folder's name, including its ';', and is written inside
    // that folder.
    const Rows frequencies = parseRows(readFile(corpus + "/my;corpus_histogram.csv"));
    ASSERT_GT(frequencies.size(), classes.size());
    // The header row is skipped. Each class row holds the class, a frequency and how many features
    // have that frequency.
    for (std::size_t r = 1; r < frequencies.size(); ++r) {
        ASSERT_EQ(3u, frequencies[r].size()) << r;
        EXPECT_EQ(1, std::count(classes.begin(), classes.end(), frequencies[r][0])) << frequencies[r][0];
    }
}
