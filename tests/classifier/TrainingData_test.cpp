/*
 * Builds and loads the version-5 training data of the classifier, byte for byte. `fromHex` and
 * `Layout` produce input bytes, and `loadError` turns the outcome of `setTrainingData` into one
 * text a test can compare. `Layout` writes the format field by field: a header, the class records,
 * then 32 lane blocks. Each test damages one field and checks both the error text and that a
 * refused load leaves the classifier empty. Two fixture tests compare the bytes of a trained
 * classifier and its exact probabilities with files; they rewrite those files when
 * `QUARVEL_WRITE_FIXTURES` is set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ClassifierTestSupport.h"
#include "classifier/ClassifierException.h"
#include "classifier/ClassifierImpl.h"

using namespace borvane::classifier;
using testsupport::RecordingFactory;

namespace {

// Every damage found after parsing is reported as this prefix followed by a reason.
const std::string CORRUPT = "The data that the Classifier is being set with seems to be corrupt. ";

std::vector<char> fromHex(const std::string& hex) {
    std::vector<char> bytes;
    // Spaces, commas and semicolons only group the text; each other position starts a pair of hex
    // digits, so a pair must never be split by a separator.
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ' || hex[i] == ',' || hex[i] == ';') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// The example of one class «a» whose only feature is «ab» with count 3.
std::vector<char> exampleData() {
    // Size traced from `Layout::bytes`: an 18-byte header, a 15-byte class record (4 + 1 + 2 + 4 +
    // 4), 32 lane counts of 4 bytes and one lane 2 row of 8 bytes give 169.
    std::string hex = "05000000 05000000 9a999999 9999a93f; 0100; 01000000 61; 0000; 03000000; 01000000;";
    hex += "00000000 00000000; 01000000 6162 0000 03000000;";
    for (int lane = 3; lane < 32; ++lane) hex += " 00000000";
    return fromHex(hex);
}

// Builds version-5 data field by field, so a test can damage one field.
struct Row {
    std::string feature;
    // Written as given, so a test can name a class that does not exist.
    uint16_t classIndex;
    uint32_t count;
};
struct ClassRecord {
    std::string name;
    uint16_t classIndex;
    // Both totals are written verbatim and are not derived from the rows; this is what lets a test
    // make them disagree.
    uint32_t count;
    uint32_t unique;
};
struct Layout {
    uint32_t featureExtractorVersion = 5;
    double alpha = 0.05;
    std::vector<ClassRecord> classes;
    // Lane n holds the rows whose features are n bytes long, with lane 0 holding the empty
    // feature.
    std::vector<Row> rows[32];
    // Bytes after the last lane block.
    std::string trailing;

    template <class T>
    static void put(std::vector<char>& out, T value) {
        // `memcpy` copies the value in host byte order, which is the order the loader reads.
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out.insert(out.end(), bytes, bytes + sizeof(T));
    }
    std::vector<char> bytes() const {
        std::vector<char> out;
        put<uint32_t>(out, 5);
        put<uint32_t>(out, featureExtractorVersion);
        put<double>(out, alpha);
        // The class count is cut to 16 bits, matching the 2-byte field that `bytes` writes.
        put<uint16_t>(out, static_cast<uint16_t>(classes.size()));
        for (const ClassRecord& c : classes) {
            put<uint32_t>(out, static_cast<uint32_t>(c.name.size()));
            out.insert(out.end(), c.name.begin(), c.name.end());
            put(out, c.classIndex);
            put(out, c.count);
            put(out, c.unique);
        }
        // All 32 lane blocks are written, even empty ones, and each is a 4-byte row count followed
        // by its rows.
        for (std::size_t n = 0; n < 32; ++n) {
            put<uint32_t>(out, static_cast<uint32_t>(rows[n].size()));
            for (const Row& row : rows[n]) {
                if (n == 0) out.push_back(0x5a);  // the meaningless byte of lane 0
                out.insert(out.end(), row.feature.begin(), row.feature.end());
                put(out, row.classIndex);
                put(out, row.count);
            }
        }
        // Anything in `trailing` lands after the last lane block, where sound data has nothing.
        out.insert(out.end(), trailing.begin(), trailing.end());
        return out;
    }
};

// Two sound classes: a = {ab: 3, cd: 1, "": 2}, b = {ab: 2}.
Layout soundLayout() {
    Layout layout;
    // Totals match the rows: a has 3 + 1 + 2 = 6 over 3 features, and b has 2 over 1 feature.
    layout.classes = {{"a", 0, 6, 3}, {"b", 1, 2, 1}};
    layout.rows[0] = {{"", 0, 2}};
    layout.rows[2] = {{"ab", 0, 3}, {"ab", 1, 2}, {"cd", 0, 1}};
    return layout;
}

// Only `ClassifierException` is caught; any other exception leaves the test.
std::string loadError(ClassifierImpl& classifier, const std::vector<char>& data) {
    try {
        classifier.setTrainingData(data);
    } catch (const ClassifierException& error) {
        return error.what();
    }
    // The text a successful load gives, which no error text equals.
    return "(loaded)";
}

std::vector<char> trainedFixtureClassifierData() {
    RecordingFactory factory;
    ClassifierImpl classifier(&factory, 5, 0.05);
    const char* texts[][2] = {
        {"sport", "The home team won the match 3-1 after a late goal. FANS cheered (loudly) in the stadium!"},
        {"sport", "Tennis: the final went to five sets; the champion served twenty aces."},
        {"politics", "The parliament voted on the budget. The minister resigned after the vote/debate."},
        {"politics", "Elections are due next spring, the opposition leader said on Tuesday."},
        {"weather", "Heavy rain and strong winds are expected tonight; temperatures drop to 3 degrees."},
        {"weather", "Sunny spells, light winds. Supercalifragilisticexpialidociousweatherforecast words."},
        {"tech", "The new phone has a faster chip, a brighter screen and a bigger battery."},
        {"weather", "Caf\xc3\xa9 terraces stay open: the r\xc3\xa9gion expects \xc2\xb0" "C records."},
    };
    // The texts mix case, punctuation, digits, a very long word and non-ASCII bytes. The second
    // compaction follows an untrain, and `removeClass` drops a class afterwards, so the fixture
    // covers data shaped by both.
    for (const char* name : {"sport", "politics", "weather", "tech"}) classifier.addClass(name);
    for (const auto& text : texts) classifier.train(text[0], text[1]);
    classifier.compact();
    classifier.untrain("sport", "Tennis: the final went to five sets");
    classifier.compact();
    classifier.removeClass("tech");
    std::vector<char> data;
    classifier.getTrainingData(data);
    return data;
}

}  // namespace

TEST(TrainingData, ANewClassifierWritesTheSmallestData) {
    ClassifierImpl classifier(nullptr, 7, 0.25);
    // The prefilled bytes must not survive: the size check shows that `getTrainingData` replaces
    // the vector's contents rather than appending to it.
    std::vector<char> data = {'o', 'l', 'd'};
    classifier.getTrainingData(data);
    // An 18-byte header (4 + 4 + 8 + 2) plus 32 empty lane counts of 4 bytes gives 146.
    ASSERT_EQ(146u, data.size());
    std::vector<char> header = fromHex("05000000 07000000 000000000000d03f 0000");
    EXPECT_TRUE(std::equal(header.begin(), header.end(), data.begin()));
    // From byte 18 on, the data holds only the 32 zero row counts.
    EXPECT_TRUE(std::all_of(data.begin() + 18, data.end(), [](char b) { return b == 0; }));

    ClassifierImpl loaded(nullptr, 5, 0.05);
    // The stale class shows that loading replaces classes the classifier already had.
    loaded.addClass("stale");
    loaded.setTrainingData(data);
    EXPECT_TRUE(loaded.getInformation().empty());
    EXPECT_EQ(7u, loaded.featureExtractorVersion());
    EXPECT_EQ(0.25, loaded.alpha());
    EXPECT_EQ(5u, loaded.dataVersion());
}

TEST(TrainingData, TheExampleLoadsAndWritesBackByteForByte) {
    const std::vector<char> data = exampleData();
    ASSERT_EQ(169u, data.size());
    RecordingFactory factory;
    // The constructor's extractor version and smoothing are replaced by those stored in the data.
    ClassifierImpl classifier(&factory, 3, 1.0);
    classifier.setTrainingData(data);
    std::vector<ClassInformation> info = classifier.getInformation();
    ASSERT_EQ(1u, info.size());
    EXPECT_EQ("a", info[0].className);
    EXPECT_EQ(3u, info[0].totalCount);
    EXPECT_EQ(1u, info[0].uniqueFeatures);
    EXPECT_EQ(5u, classifier.featureExtractorVersion());
    EXPECT_EQ(0.05, classifier.alpha());
    std::vector<char> written;
    classifier.getTrainingData(written);
    EXPECT_EQ(data, written);

    // What was built in memory writes the same bytes.
    ClassifierImpl built(&factory, 5, 0.05);
    built.addClass("a");
    built.trainTokens("a", TokenCounts{{"ab", 3}});
    built.compact();
    // `written` is reused; it must again hold only the new bytes.
    built.getTrainingData(written);
    EXPECT_EQ(data, written);
    EXPECT_TRUE(factory.reports->empty());
}

TEST(TrainingData, RefusedDataAndItsTexts) {
    const std::string primitive =
        "The database is corrupt, the size of a member exceeds the database size. Method getNextPrimitive.";
    std::vector<char> badExtractor = exampleData();
    // Byte 4 is the low byte of the feature-extractor version.
    badExtractor[4] = 9;
    std::vector<char> tooManyClasses = exampleData();
    // Byte 16 is the low byte of the 16-bit class count, now 5 while the data holds one class
    // record.
    tooManyClasses[16] = 5;
    std::vector<char> cutInLane = exampleData();
    cutInLane.resize(46);  // the lane 2 row is cut after two bytes
    std::vector<char> noLanes = exampleData();
    // Cutting at 32 bytes ends the data one byte before the end of the class record, so the loader
    // fails on a primitive read.
    noLanes.resize(32);
    struct Case {
        const char* what;
        std::vector<char> data;
        std::string text;
    } cases[] = {
        {"empty", {}, "Trying to load classifier with empty training data."},
        {"one byte", {5}, CORRUPT + primitive},
        {"three bytes", {5, 0, 0}, CORRUPT + primitive},
        {"version 6", fromHex("06000000"), "Trying to set the training data with a version that is not valid (6). Aborting."},
        {"version 2", fromHex("02000000 00"), "Trying to set the training data with a version that is not valid (2). Aborting."},
        {"header cut", fromHex("05000000 05000000 9a99"), CORRUPT + primitive},
        {"extractor 9", badExtractor, "Unrecognized data version for feature extractor 9"},
        {"lane cut", cutInLane,
         CORRUPT +
             "The database is corrupt, the size of a member exceeds the database size. Method getNextCharStream."},
        {"no lanes", noLanes, CORRUPT + primitive},
    };
    // Each case first loads the sound example, so the emptiness check shows that a refused load
    // also drops what was loaded before.
    for (const Case& c : cases) {
        ClassifierImpl classifier(nullptr, 5, 0.05);
        classifier.setTrainingData(exampleData());
        EXPECT_EQ(c.text, loadError(classifier, c.data)) << c.what;
        EXPECT_TRUE(classifier.getInformation().empty()) << c.what;
    }
    ClassifierImpl classifier(nullptr, 5, 0.05);
    // Only the prefix is checked; `rfind(CORRUPT, 0)` is 0 exactly when the text starts with it.
    EXPECT_EQ(0u, loadError(classifier, tooManyClasses).rfind(CORRUPT, 0));
    EXPECT_TRUE(classifier.getInformation().empty());
}

TEST(TrainingData, OldVersionsAreConvertedOnLoading) {
    for (char version : {3, 4}) {
        ClassifierImpl classifier(nullptr, 5, 0.5);
        // Eight bytes of an old version: after loading, the extractor version equals the data
        // version, and the smoothing value is 0.05 whatever the constructor was given.
        std::vector<char> data = {version, 0, 0, 0, 0, 0, 0, 0};
        classifier.setTrainingData(data);
        EXPECT_EQ(static_cast<uint32_t>(version), classifier.featureExtractorVersion());
        EXPECT_EQ(0.05, classifier.alpha());
        EXPECT_TRUE(classifier.getInformation().empty());
    }
}

TEST(TrainingData, DamagedDataIsRefused) {
    struct Case {
        const char* what;
        void (*damage)(Layout&);
        const char* reason;
    } cases[] = {
        {"sound", [](Layout&) {}, nullptr},
        {"empty name", [](Layout& l) { l.classes[1].name = ""; }, "A class has an empty name."},
        {"same name", [](Layout& l) { l.classes[1].name = "a"; }, "Two classes have the same name."},
        {"index", [](Layout& l) { l.classes[1].classIndex = 0; }, "A class index differs from the position of its class."},
        {"unsorted", [](Layout& l) { std::swap(l.rows[2][0], l.rows[2][2]); },
         "The rows of a lane are not sorted or hold a feature twice."},
        {"classes unsorted", [](Layout& l) { std::swap(l.rows[2][0], l.rows[2][1]); },
         "The rows of a lane are not sorted or hold a feature twice."},
        {"signed order", [](Layout& l) { l.rows[2].insert(l.rows[2].begin(), Row{"\xff" "a", 1, 1}); l.classes[1].count = 3; l.classes[1].unique = 2; },
         "The rows of a lane are not sorted or hold a feature twice."},
        {"pair twice", [](Layout& l) { l.rows[2].insert(l.rows[2].begin(), Row{"ab", 0, 3}); l.classes[0].count = 9; },
         "The rows of a lane are not sorted or hold a feature twice."},
        {"lane 0 twice", [](Layout& l) { l.rows[0].push_back(Row{"", 0, 1}); l.classes[0].count = 7; },
         "The rows of a lane are not sorted or hold a feature twice."},
        {"row class", [](Layout& l) { l.rows[2][2].classIndex = 2; }, "A row names a class that does not exist."},
        {"count 0", [](Layout& l) { l.rows[2][2].count = 0; l.classes[0].count = 5; }, "A row has the count 0."},
        {"total", [](Layout& l) { l.classes[0].count = 7; }, "The total count of a class differs from its rows."},
        // Rows adding up to 2^32 + 2 under a total of 2: what a total that
        // wrapped in training looked like, and such data loaded.
        {"total wrapped", [](Layout& l) { l.rows[2][0].count = 0xffffffffu; l.classes[0].count = 2; },
         "The counts of a class add up to more than 4294967295."},
        {"unique", [](Layout& l) { l.classes[1].unique = 2; },
         "The unique feature count of a class differs from its rows."},
        // Such data loaded once, and then ended a program at its first
        // classification.
        {"one byte after the lanes", [](Layout& l) { l.trailing = std::string(1, '\0'); },
         "Bytes follow the last lane block."},
        {"a block after the lanes", [](Layout& l) { l.trailing = std::string(146, '\0'); },
         "Bytes follow the last lane block."},
        {"smoothing NaN", [](Layout& l) { l.alpha = std::nan(""); },
         "The smoothing value is not a finite number of 0 or above."},
        {"smoothing infinite", [](Layout& l) { l.alpha = HUGE_VAL; },
         "The smoothing value is not a finite number of 0 or above."},
        {"smoothing minus infinity", [](Layout& l) { l.alpha = -HUGE_VAL; },
         "The smoothing value is not a finite number of 0 or above."},
        {"smoothing below 0", [](Layout& l) { l.alpha = -0.05; },
         "The smoothing value is not a finite number of 0 or above."},
        {"smoothing just below 0", [](Layout& l) { l.alpha = -5e-324; },
         "The smoothing value is not a finite number of 0 or above."},
    };
    for (const Case& c : cases) {
        Layout layout = soundLayout();
        // Each case damages a fresh copy of the sound layout.
        c.damage(layout);
        RecordingFactory factory;
        ClassifierImpl classifier(&factory, 5, 0.05);
        std::string error = loadError(classifier, layout.bytes());
        // The sound case shows that the builder itself produces data the loader accepts.
        if (!c.reason) {
            EXPECT_EQ("(loaded)", error);
            ASSERT_EQ(2u, classifier.getInformation().size());
            // Lane 0 holds a's empty-feature count of 2.
            EXPECT_EQ(2u, classifier.featureSet().lane(0).count("", 0));
            continue;
        }
        EXPECT_EQ(CORRUPT + c.reason, error) << c.what;
        EXPECT_TRUE(classifier.getInformation().empty()) << c.what;
        // The lane 2 block of a refused load writes only its 4-byte row count, so no rows remain.
        EXPECT_EQ(0u, classifier.featureSet().lane(2).writtenSize() - 4) << c.what;
        EXPECT_TRUE(factory.reports->empty()) << c.what;
    }
}

TEST(TrainingData, TheSmallestSmoothingValuesStillLoadAndClassify) {
    // 0 (either sign) leaves the counts unsmoothed.
    for (double alpha : {0.05, 1e-300, 5e-324, 1e300, 0.0, -0.0}) {
        Layout layout = soundLayout();
        layout.alpha = alpha;
        RecordingFactory factory;
        ClassifierImpl classifier(&factory, 5, 0.05);
        ASSERT_EQ("(loaded)", loadError(classifier, layout.bytes())) << alpha;
        // -0.0 compares equal to 0.0, so this check does not see the sign.
        EXPECT_EQ(alpha, classifier.alpha());
        // Classifying with each extreme smoothing value must leave the factory's reports empty.
        classifier.classify("ab cd ef");
        EXPECT_TRUE(factory.reports->empty()) << alpha;
    }
}

TEST(TrainingData, TrainedBytesMatchTheFixtureOnEveryBuild) {
    const std::vector<char> data = trainedFixtureClassifierData();
    const std::string path = std::string(QUARVEL_TEST_DATA_DIR) + "/classifier/trained.dat";
    // With the variable set, the test rewrites the fixture and skips, so that run never compares
    // anything.
    if (std::getenv("QUARVEL_WRITE_FIXTURES")) {
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    // Reads the whole file as raw bytes.
    const std::vector<char> fixture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fixture, data);

    // The fixture loads, and what it loads writes the same bytes again.
    RecordingFactory factory;
    // The constructor's settings are replaced by those in the fixture.
    ClassifierImpl classifier(&factory, 3, 0.5);
    classifier.setTrainingData(fixture);
    std::vector<char> written;
    classifier.getTrainingData(written);
    EXPECT_EQ(fixture, written);
    // Three classes remain because `tech` was removed before writing.
    EXPECT_EQ(3u, classifier.getInformation().size());
    EXPECT_TRUE(factory.reports->empty());
}

// Both builds answer a text with the same probabilities, to the last bit:
// texts of many features make the order of the sums matter.
TEST(TrainingData, ProbabilitiesMatchTheFixtureOnEveryBuild) {
    const std::string path = std::string(QUARVEL_TEST_DATA_DIR) + "/classifier/probabilities.txt";
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator gives the same texts on every build. Its state
    // runs on through training and classifying, so the order of the calls fixes every text.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    auto text = [&](uint32_t vocabulary, uint32_t words) {
        std::string t;
        // Each word is `w` plus a number below the vocabulary size.
        for (uint32_t w = 0; w < words; ++w) t += "w" + std::to_string(next() % vocabulary) + " ";
        return t;
    };
    ClassifierImpl classifier(nullptr, 5, 0.05);
    const char* classes[] = {"a", "b", "c", "d", "e"};
    for (const char* name : classes) {
        classifier.addClass(name);
        // Each class is trained on 20 texts of 60 words drawn from a 400-word vocabulary.
        for (int document = 0; document < 20; ++document) classifier.train(name, text(400, 60));
    }
    classifier.compact();

    std::string answers;
    for (int i = 0; i < 30; ++i) {
        Classification result;
        // Texts draw from 500 words, so some words were never trained for any class.
        classifier.classify(text(500, 80), result);
        char line[128];
        // `%a` prints the exact bits of a double, so any difference in the last bit changes the
        // text.
        std::snprintf(line, sizeof line, "coverage %a:", result.textCoverage);
        answers += line;
        for (const auto& entry : result.getProbabilities()) {
            std::snprintf(line, sizeof line, " %s=%a", entry.first.c_str(), entry.second);
            answers += line;
        }
        answers += "\n";
    }
    if (std::getenv("QUARVEL_WRITE_FIXTURES")) {
        std::ofstream(path, std::ios::binary) << answers;
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::string fixture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fixture, answers);
}
