// Merging and migrating the classifier files of a folder, as a user runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ToolTestSupport.h"
#include "classifier/Classification.h"
#include "classifier/ClassifierImpl.h"

using borvane::classifier::ClassifierImpl;
using tooltest::readFile;
using tooltest::BANNER;
using tooltest::RunResult;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::writeFile;

namespace {

// The size check comes first, so text.size() - tail.size() cannot wrap below zero; an empty tail
// always matches.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using Texts = std::vector<std::pair<std::string, std::string>>;

// A class is added only the first time its name comes up, so repeated names add to one class.
// Training a second list into the same classifier sums the counts, which the merge test uses to
// build its expected result. compact runs once, after all texts.
void train(ClassifierImpl& classifier, const Texts& texts) {
    for (const auto& text : texts) {
        if (!classifier.classExists(text.first)) classifier.addClass(text.first);
        classifier.train(text.first, text.second);
    }
    classifier.compact();
}

// The serialized bytes go into a string so they can be compared with readFile's result using ==
// without printing binary data on failure.
std::string dataOf(const ClassifierImpl& classifier) {
    std::vector<char> data;
    classifier.getTrainingData(data);
    return std::string(data.begin(), data.end());
}

// The second argument is the feature extractor version and the third the smoothing; the merge test
// skips a file of version 6, and the migration test keeps one of version 7 with smoothing 0.2.
std::string classifierFile(uint32_t version, double smoothing, const Texts& texts) {
    ClassifierImpl classifier(nullptr, version, smoothing);
    train(classifier, texts);
    return dataOf(classifier);
}

// The constructor's version 5 does not survive: the migration test reads versions 3 and 4 back
// through this function, so the loaded bytes set the version.
ClassifierImpl loaded(const std::string& bytes) {
    ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.setTrainingData(std::vector<char>(bytes.begin(), bytes.end()));
    return classifier;
}

std::vector<std::string> classNames(const ClassifierImpl& classifier) {
    std::vector<std::string> names;
    for (const auto& information : classifier.getInformation()) names.push_back(information.className);
    return names;
}

// Keeps the first class with the highest probability, since a tie does not replace it with >; the
// result is empty when there are no probabilities.
std::string best(const ClassifierImpl& classifier, const std::string& text) {
    const auto probabilities = classifier.classify(text).getProbabilities();
    std::string name;
    for (const auto& entry : probabilities) {
        if (name.empty() || entry.second > probabilities.at(name)) name = entry.first;
    }
    return name;
}

}  // namespace

// The argument after -merge is not used for the output, which goes to the parent of the -dir
// folder. notes.txt is not named in the output, c.dat of version 6 is skipped, and b.dat's
// smoothing of 0.5 does not reach the result.
TEST(Merge, SumsTheFilesOfTheConfiguredVersionIntoTheParentFolder) {
    TempFolder root;
    const std::string files = root / "files";
    const Texts a{{"sports", "The team won the match"}, {"weather", "Rain and wind all day"}};
    const Texts b{{"weather", "Wind and sun all day"}, {"cooking", "Boil the pasta"}};
    writeFile(files + "/a.dat", classifierFile(5, 0.05, a));
    writeFile(files + "/b.dat", classifierFile(5, 0.5, b));
    writeFile(files + "/c.dat", classifierFile(6, 0.05, {{"sports", "The team"}}));
    writeFile(files + "/notes.txt", "not a classifier file");

    RunResult run = runTool({"-merge", "unused", "-dir", files});
    ASSERT_EQ(0, run.exitCode) << run.output;
    const std::string path = files + "/../merged.dat";
    EXPECT_EQ(BANNER + "Reading classifiers ...Merging file..." + files + "/a.dat\nMerging file..." + files +
                  "/b.dat\nMerging file..." + files + "/c.datSKIPPING, WRONG FEATURE EXTRACTOR VERSION: 6\n" +
                  "\nMerged classifier saved to '" + path + "'.\n",
              run.output);

    // The counts of both files of version 5, under the configured versions
    // and smoothing.
    ClassifierImpl expected(nullptr, 5, 0.05);
    // Training a and then b gives summed counts, and classes in order of first appearance: sports
    // and weather from a, cooking from b.
    train(expected, a);
    train(expected, b);
    EXPECT_TRUE(dataOf(expected) == readFile(root / "merged.dat"));
    EXPECT_EQ((std::vector<std::string>{"sports", "weather", "cooking"}), classNames(loaded(readFile(root / "merged.dat"))));
}

// b.dat fails to load after a.dat has been read; the tool ends with exit 1 and writes nothing.
TEST(Merge, AFileThatCannotBeReadLeavesNoMergedFile) {
    TempFolder root;
    const std::string files = root / "files";
    writeFile(files + "/a.dat", classifierFile(5, 0.05, {{"sports", "The team won"}}));
    writeFile(files + "/b.dat", "not a classifier");
    RunResult run = runTool({"-merge", "x", "-dir", files});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("Merging file..." + files + "/b.dat")) << run.output;
    EXPECT_FALSE(std::filesystem::exists(root / "merged.dat"));
}

// A class's counts are 32 bits wide: files whose counts of a class add up to
// more are refused with the library's error, and no merged file is written.
TEST(Merge, CountsPast32BitsAreRefusedAndNoFileIsWritten) {
    // Two classes, so 'big' is the second entry of getInformation, the one checked below.
    auto bigFile = [](uint32_t count) {
        ClassifierImpl classifier(nullptr, 5, 0.05);
        classifier.addClass("small");
        classifier.addClass("big");
        classifier.trainTokens("small", {{"word", 1}});
        classifier.trainTokens("big", {{"word", count}});
        classifier.compact();
        return dataOf(classifier);
    };
    TempFolder root;
    const std::string files = root / "files";
    // 3000000000 + 1294967295 = 4294967295, the largest 32-bit count, so these two files just fit.
    writeFile(files + "/a.dat", bigFile(3000000000u));
    writeFile(files + "/b.dat", bigFile(1294967295u));
    RunResult fits = runTool({"-merge", "x", "-dir", files});
    ASSERT_EQ(0, fits.exitCode) << fits.output;
    EXPECT_EQ(4294967295u, loaded(readFile(root / "merged.dat")).getInformation()[1].totalCount);

    // Removed so that the check at the end shows the failing run wrote nothing, rather than
    // finding the file left by this run.
    std::filesystem::remove(root / "merged.dat");
    // c.dat's one more count of 'big' would make 4294967296, one past the limit.
    writeFile(files + "/c.dat", bigFile(1));
    RunResult run = runTool({"-merge", "x", "-dir", files});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(endsWith(run.output, "Merging file..." + files +
                                         "/c.dat\nThe counts of the class 'big' would pass 4294967295, the largest "
                                         "count a classifier holds. Nothing was changed."))
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(root / "merged.dat"));
}

// Files of data versions 3 and 4 are rewritten as data version 5 under the output prefix; the file
// already of version 5, with feature extractor version 7 and smoothing 0.2, comes out byte for
// byte as it went in.
TEST(Migrate, OldDataVersionsBecomeVersionFive) {
    TempFolder in;
    TempFolder out;
    const std::string legacy = std::string(QUARVEL_TEST_DATA_DIR) + "/legacy/";
    std::filesystem::copy_file(legacy + "v3.dat", in / "v3.dat");
    std::filesystem::copy_file(legacy + "v4.dat", in / "v4.dat");
    const std::string current = classifierFile(7, 0.2, {{"x", "some text"}, {"y", "other words"}});
    writeFile(in / "v5.dat", current);

    // Without a separator at its end the folder text is glued to the names.
    const std::string prefix = out / "pre_";
    // Files are handled in name order, v3, v4 and then v5, as the expected output lists them.
    RunResult run = runTool({"-migrate", prefix, "-dir", in.path()});
    ASSERT_EQ(0, run.exitCode) << run.output;
    std::string expectedOutput = BANNER;
    for (const char* name : {"v3.dat", "v4.dat", "v5.dat"}) {
        expectedOutput += "Migrating " + in / name + " => " + prefix + name + "\n";
    }
    EXPECT_EQ(expectedOutput, run.output);

    struct Expected {
        const char* file;
        uint32_t version;
        std::vector<std::string> classes;
        const char* text;
        const char* best;
    } expected[] = {
        {"pre_v3.dat", 3, {"sports", "weather", "cooking"}, "Boil the pasta", "cooking"},
        {"pre_v4.dat", 4, {"positive", "negative"}, "I hate the slow battery", "negative"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.file);
        const std::string bytes = readFile(out / e.file);
        // The first four bytes hold the data version, read here in the machine's own byte order.
        ASSERT_GE(bytes.size(), 4u);
        uint32_t dataVersion = 0;
        std::memcpy(&dataVersion, bytes.data(), sizeof dataVersion);
        EXPECT_EQ(5u, dataVersion);
        ClassifierImpl classifier = loaded(bytes);
        EXPECT_EQ(e.version, classifier.featureExtractorVersion());
        // Both old files come out with smoothing 0.05.
        EXPECT_EQ(0.05, classifier.alpha());
        EXPECT_EQ(e.classes, classNames(classifier));
        EXPECT_EQ(e.best, best(classifier, e.text));
    }
    EXPECT_TRUE(current == readFile(out / "pre_v5.dat"));
}

// b.dat is eight bytes whose data version the migration does not know. a.dat before it is
// migrated, and the copy c.dat after it is never reached.
TEST(Migrate, AnUnknownDataVersionStopsWithItsMessage) {
    TempFolder in;
    TempFolder out;
    std::filesystem::copy_file(std::string(QUARVEL_TEST_DATA_DIR) + "/legacy/v4.dat", in / "a.dat");
    writeFile(in / "b.dat", std::string("\x06\0\0\0\0\0\0\0", 8));
    writeFile(in / "c.dat", readFile(in / "a.dat"));

    // Here the prefix ends in a separator, so the files keep their names inside the output folder.
    RunResult run = runTool({"-migrate", out.path() + "/", "-dir", in.path()});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(BANNER + "Migrating " + in / "a.dat" + " => " + out / "a.dat" + "\nMigrating " + in / "b.dat" +
                  " => " + out / "b.dat" + "\nExpected to migrate from v3 or c4",
              run.output);
    // What was migrated before stays; nothing after it is.
    EXPECT_EQ(4u, loaded(readFile(out / "a.dat")).featureExtractorVersion());
    EXPECT_FALSE(std::filesystem::exists(out / "b.dat"));
    EXPECT_FALSE(std::filesystem::exists(out / "c.dat"));
}

// Damaged classifier files end the tool with the loader's error (exit 1),
// never with an assertion at the first classification (exit 134). A
// migration stops at such a file of the current version as at a damaged old
// one: after the line naming it, with the error, copying nothing of it or
// after it; what was migrated before it stays.
TEST(ClassifierFiles, DamagedFilesAreRefusedWhenTheyAreLoaded) {
    // A sound version 5 file; each case below damages a copy of it.
    const std::string sound = classifierFile(5, 0.05, {{"sports", "The team won"}, {"weather", "Rain all day"}});
    const std::string corrupt = "The data that the Classifier is being set with seems to be corrupt. ";
    const std::string badSmoothing = corrupt + "The smoothing value is not a finite number of 0 or above.";
    // Writes the double over bytes 8 to 15, where this test takes the file's smoothing to be
    // stored.
    auto withSmoothing = [&sound](double alpha) {
        std::string bytes = sound;
        std::memcpy(&bytes[8], &alpha, sizeof alpha);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"a zero byte appended", sound + std::string(1, '\0'), corrupt + "Bytes follow the last lane block."},
        {"cut short", sound.substr(0, sound.size() - 3),
         corrupt + "The database is corrupt, the size of a member exceeds the database size. Method getNextPrimitive."},
        {"smoothing NaN", withSmoothing(std::nan("")), badSmoothing},
        {"smoothing minus infinity", withSmoothing(-HUGE_VAL), badSmoothing},
        {"smoothing -1", withSmoothing(-1.0), badSmoothing},
    };
    // Each damaged file goes through merge, keywords and migrate, each run of the tool on its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder root;
        const std::string file = root / "files/damaged.dat";
        writeFile(file, c.bytes);
        RunResult merge = runTool({"-merge", "x", "-dir", root / "files"});
        EXPECT_EQ(1, merge.exitCode) << merge.output;
        EXPECT_TRUE(endsWith(merge.output, "\n" + c.error)) << merge.output;
        EXPECT_FALSE(std::filesystem::exists(root / "merged.dat"));

        // -dir names the damaged file itself here, not a folder.
        RunResult keywords = runTool({"-keywords", "-dir", file});
        EXPECT_EQ(1, keywords.exitCode) << keywords.output;
        EXPECT_TRUE(endsWith(keywords.output, c.error)) << keywords.output;

        // a.dat and z.dat come before and after damaged.dat in name order, so the migration meets
        // a sound file, then the damaged one, then one it must not reach.
        writeFile(root / "files/a.dat", sound);
        writeFile(root / "files/z.dat", sound);
        const std::string out = root / "out/";
        std::filesystem::create_directories(out);
        RunResult migrate = runTool({"-migrate", out, "-dir", root / "files"});
        EXPECT_EQ(1, migrate.exitCode) << migrate.output;
        EXPECT_EQ(BANNER + "Migrating " + root / "files/a.dat" + " => " + out + "a.dat\nMigrating " + file + " => " +
                      out + "damaged.dat\n" + c.error,
                  migrate.output);
        // A file already of the current version is copied unchanged.
        EXPECT_TRUE(sound == readFile(out + "a.dat"));
        EXPECT_FALSE(std::filesystem::exists(out + "damaged.dat"));
        EXPECT_FALSE(std::filesystem::exists(out + "z.dat"));
    }
}
