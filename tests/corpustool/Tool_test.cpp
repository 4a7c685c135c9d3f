// The tool as a user runs it: the built program on corpora in temporary
// folders, with absolute paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/Classification.h"
#include "classifier/ClassifierImpl.h"
#include "corpustool/ToolConfig.h"
#include "ToolTestSupport.h"
#include "support/FolderNames.h"
#include "support/Sanitizers.h"

using tooltest::readFile;
using tooltest::BANNER;
using tooltest::RunResult;
using tooltest::runProgram;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::writeCorpus;
using tooltest::writeFile;

namespace {

// Checking the sizes first keeps the offset text.size() - tail.size() from wrapping around when
// the tail is longer than the text. An empty tail always matches.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The output without the lines whose figures depend on timing.
std::string withoutTimings(const std::string& output) {
    // The output is rebuilt line by line, and each kept line gets a newline. A last line without
    // one therefore gains it, so both sides of a comparison should pass through here.
    std::string kept;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line with no trailing newline still ends at the end of the text.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        // Comparing find(...) with 0 matches only lines that begin with these words. "mean feature
        // extraction time: ..." is dropped, but a line holding "mean " further in is kept.
        bool timing = line.find("test taken:") == 0 || line.find("mean ") == 0;
        // How far loading has come at the first poll depends on the machine.
        bool loading = line.find("Reading documents ...") == 0;
        if (!timing && !loading) kept += line + "\n";
        // Past the end when the last line had no newline, which ends the loop.
        start = end + 1;
    }
    return kept;
}

TEST(Tool, PrintsUsageWithoutFlags) {
    RunResult run = runTool({});
    EXPECT_EQ(0, run.exitCode);
    // A config built from an empty argument list, as the tool sees when started without flags: the
    // count is 0 and the array starts at its null end.
    char program[] = "tool";
    char* argv[] = {program, nullptr};
    borvane::classifier::ToolConfig config("/", 0, argv + 1);
    // The whole output must be the banner followed by exactly the usage text, with nothing before
    // or after it.
    EXPECT_EQ(BANNER + borvane::classifier::usageText(config), run.output);

    // -help must print byte for byte what a bare run prints.
    RunResult help = runTool({"-help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(run.output, help.output);
}

TEST(Tool, ConfigurationErrorsEndWithExitCodeOne) {
    TempFolder folder;
    // Each case gives the arguments and the message that must follow the banner, with no newline
    // after it. The check therefore fixes both the text and that nothing more is printed.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"-bogus"}, "The flag -bogus is not allowed"},
        {{"-test", "-cutoffs", "0.5", "0.50"}, "One cutoff exists more than once."},
        {{"-test", "-cutoffs", "1.5"}, "One of the cutoff values is out of bounds, it should be [0,1]."},
        {{"-test", "-cutoffs", "1", "2", "3", "4", "5", "6"},
         "Too many arguments for the flag -cutoffs. No more than 5 arguments allowed"},
    };
    for (const Case& c : cases) {
        RunResult run = runTool(c.arguments);
        // The message is streamed only to say which case failed.
        EXPECT_EQ(1, run.exitCode) << c.message;
        EXPECT_EQ(BANNER + c.message, run.output);
    }
}

TEST(Tool, CorpusFoldersWithoutTwoClassesAreRefused) {
    TempFolder none;
    TempFolder one;
    // A file at the top of a corpus folder is not a class, so this corpus has no class at all. The
    // other corpus has exactly one class folder.
    writeFile(none / "loose.txt", "text");
    writeFile(one / "only/a.txt", "text");
    // -build and -test both load the corpus, so each refusal is checked through one of them.
    RunResult empty = runTool({"-build", "-dir", none.path()});
    EXPECT_EQ(1, empty.exitCode);
    // The error starts a line of its own.
    EXPECT_EQ(BANNER + "Reading documents ...\nCould not find the classifier dir '" + none.path() +
                  "' or any sub class dirs to that folder.",
              empty.output);
    RunResult single = runTool({"-test", "-dir", one.path()});
    EXPECT_EQ(1, single.exitCode);
    EXPECT_EQ(BANNER + "Reading documents ...\nOnly found one class sub dir to the corpus dir '" + one.path() +
                  "' two or more are required.",
              single.output);
    // A folder that does not exist fails in the file listing itself, and its message names the
    // path the listing started from.
    RunResult missing = runTool({"-build", "-dir", none / "missing"});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.output.find("Initial file/folder: '" + none / "missing" + "'"));
}

// A document that cannot be loaded ends the build with the file layer's
// error naming it, on a line of its own after the progress figures; nothing
// hangs and no classifier file is written.
TEST(Tool, UnreadableDocumentIsAnErrorNotAHang) {
    // Each case replaces one document with a name that exists but cannot be read as a plain file,
    // and gives the error line the tool must print for it.
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        const char* error;
    } cases[] = {
        {"a link to nothing",
         [](const std::string& path) { ASSERT_EQ(0, ::symlink((path + ".gone").c_str(), path.c_str())); },
         "An error occurred when trying to open the file for reading."},
        {"a named pipe without a writer", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); },
         "An error occurred while trying to get the size of the file."},
        {"a device", [](const std::string& path) { ASSERT_EQ(0, ::symlink("/dev/zero", path.c_str())); },
         "An error occurred while trying to get the size of the file."},
        // Sparse: it takes no room on disk.
        {"more bytes than a text holds",
         [](const std::string& path) {
             // The file is created empty first, and resize_file then extends it without writing
             // any data.
             writeFile(path, "");
             // The size depends on pointer width: a 32-bit build gets the smaller size, still more
             // than it will load.
             std::filesystem::resize_file(path, sizeof(void*) == 4 ? 1073741824u : 2147483648u);
         },
         "Could not load the file because the file size was too big."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so a pipe or link left by one case cannot affect the next.
        TempFolder folder;
        // Two classes of 30 documents each. The seventh document of pos is then swapped for the
        // case's file.
        writeCorpus(folder.path(), {"neg", "pos"}, 30);
        const std::string document = folder / "pos/doc7.txt";
        // The regular file must go first, since symlink and mkfifo fail on a name that already
        // exists.
        ASSERT_EQ(0, ::unlink(document.c_str()));
        c.make(document);
        // A 30-second limit. Opening a pipe that has no writer for reading would block, and
        // timeout would then end the run with 124, failing the exit-code check.
        RunResult run = runTool({"-build", "-dir", folder.path()}, 30);
        EXPECT_EQ(1, run.exitCode) << run.output;
        // Searching for a newline followed by the error proves that the error starts a line of its
        // own.
        const std::size_t error = run.output.find(std::string("\n") + c.error);
        EXPECT_NE(std::string::npos, error) << run.output;
        // rfind from position 0 only tests for a prefix: it returns 0 exactly when the output
        // starts with the banner and the reading line.
        EXPECT_EQ(0u, run.output.rfind(BANNER + "Reading documents ...", 0)) << run.output;
        // The progress line ends right before the error.
        EXPECT_EQ(error, run.output.find('\n', BANNER.size())) << run.output;
        // The error also names the document that failed, by the full path given to the build.
        EXPECT_NE(std::string::npos, run.output.find("Filename: '" + document + "'"));
        // The build names its file <corpus>/<corpus folder name>.dat, as the build tests show. A
        // failed build must leave no such file.
        EXPECT_FALSE(std::filesystem::exists(folder / (std::filesystem::path(folder.path()).filename().string() + ".dat")));
    }
}

TEST(Tool, BuildsAClassifierThatClassifies) {
    TempFolder folder;
    const std::string corpus = folder / "sentiment";
    // Three classes of 12 documents, 36 in all.
    writeCorpus(corpus, {"neg", "pos", "neutral"}, 12);
    RunResult run = runTool({"-build", "-dir", corpus});
    ASSERT_EQ(0, run.exitCode) << run.output;
    const std::string file = corpus + "/sentiment.dat";
    // A find result of 0 means the output starts with the banner and the reading line.
    EXPECT_EQ(0u, run.output.find(BANNER + "Reading documents ..."));
    // Reading progress ends at "100% ", and training starts on the next line.
    EXPECT_NE(std::string::npos, run.output.find("100% \nTraining on documents ...")) << run.output;
    EXPECT_TRUE(endsWith(run.output, "100% \nClassifier saved to '" + file + "'.\n")) << run.output;
    // 36 documents: the training figures are whole multiples of 4, rising to 100.
    std::size_t from = run.output.find("Training on documents ...") + 25;
    // Only the rest of the training line is parsed. Reading stops at the first token that is not a
    // number directly followed by '%'.
    std::istringstream figures(run.output.substr(from, run.output.find('\n', from) - from));
    std::vector<int> shown;
    int figure;
    while (figures >> figure && figures.get() == '%') shown.push_back(figure);
    // At least one figure must parse, or the checks below prove nothing.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(100, shown.back());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Each figure must be a multiple of 4 and larger than the one before it, so no figure
        // repeats.
        EXPECT_EQ(0, shown[i] % 4);
        if (i > 0) {
            EXPECT_LT(shown[i - 1], shown[i]);
        }
    }

    // The saved bytes are loaded into a classifier to check what the tool wrote. The constructor's
    // 5 and 0.05 equal the expected values here, so these two checks cannot tell whether the file
    // or the constructor set them.
    std::string bytes = readFile(file);
    borvane::classifier::ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.setTrainingData(std::vector<char>(bytes.begin(), bytes.end()));
    EXPECT_EQ(5u, classifier.featureExtractorVersion());
    EXPECT_EQ(0.05, classifier.alpha());
    ASSERT_EQ(3u, classifier.getInformation().size());
    // Three classes must be read back, with neg first.
    EXPECT_EQ("neg", classifier.getInformation()[0].className);
    for (const char* name : {"neg", "pos", "neutral"}) {
        borvane::classifier::Classification result;
        // Two words from one class's own vocabulary plus one word shared by all classes. The text
        // must be classified into that class.
        classifier.classify(std::string(name) + "word3 " + name + "word5 shared1", result);
        const auto& probabilities = result.getProbabilities();
        std::string best;
        // Keeps the class with the highest probability. On a tie the first entry seen stays, since
        // only a strictly larger value replaces it.
        for (const auto& entry : probabilities) {
            if (best.empty() || entry.second > probabilities.at(best)) best = entry.first;
        }
        EXPECT_EQ(name, best);
    }
}

// Under a file size limit smaller than the classifier (`ulimit -f`), the save
// fails with its error and the previous file stays whole: the system's
// SIGXFSZ, whose default action ends the process, is ignored by the tool.
TEST(Tool, AClassifierPastTheFileSizeLimitFailsItsSaveNotTheTool) {
    TempFolder folder;
    const std::string corpus = folder / "sentiment";
    writeCorpus(corpus, {"neg", "pos", "neutral"}, 12);
    // A small earlier file that the failed save must leave as it was.
    writeFile(corpus + "/sentiment.dat", "previous");
    // prlimit starts the tool with a 512-byte file size limit. A write past it raises SIGXFSZ, and
    // since the tool ignores that signal, the write fails with EFBIG, whose system message is
    // "File too large".
    RunResult run = runProgram("prlimit", {"--fsize=512", tooltest::toolPath(), "-build", "-dir", corpus});
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("File too large")) << run.output;
    EXPECT_EQ("previous", readFile(corpus + "/sentiment.dat"));
    // The corpus folder holds only the three class folders and the old file: no temporary or
    // partial file is left beside them.
    EXPECT_EQ((std::vector<std::string>{"neg", "neutral", "pos", "sentiment.dat"}), testsupport::namesIn(corpus));
}

// A relative corpus folder is taken from the program's folder, whatever the
// folder it is started from; when it is missing there, the error says where
// it was looked for.
TEST(Tool, RelativeCorpusFolderIsFoundBesideTheProgram) {
    TempFolder folder;
    // A copy of the tool inside the temporary folder, so that the corpus "rel" sits beside the
    // program.
    const std::string program = folder / "quarveltool";
    std::filesystem::copy_file(tooltest::toolPath(), program);
    writeCorpus(folder / "rel", {"a", "b"}, 3);
    TempFolder elsewhere;
    // Beside the caller, not beside the program.
    writeCorpus(elsewhere / "missing", {"a", "b"}, 3);
    auto runFromElsewhere = [&](std::vector<std::string> arguments) {
        // With sh -c, the word after the script becomes $0 and the rest become "$@". The shell
        // changes into the other folder and then replaces itself with the copied tool and its
        // arguments.
        arguments.insert(arguments.begin(), {"-c", "cd \"$0\" && exec \"$@\"", elsewhere.path(), program});
        return runProgram("/bin/sh", arguments);
    };
    RunResult build = runFromElsewhere({"-build", "-dir", "rel"});
    ASSERT_EQ(0, build.exitCode) << build.output;
    // The classifier is written into the corpus beside the program, named after it.
    EXPECT_TRUE(std::filesystem::exists(folder / "rel/rel.dat"));

    // The program's folder with a trailing slash, reported as the place the relative path was
    // looked for.
    const std::string place = "\nCurrent Working Directory: '" + folder.path() + "/'.";
    // "missing" exists only under the caller's folder, so a successful load would mean the working
    // directory had been used.
    RunResult missing = runFromElsewhere({"-test", "-dir", "missing"});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_EQ(BANNER + "Reading documents ...\nError when using the FindFirstFile system call. \nThe error occured "
                       "when opening a find file handle. Initial file/folder: 'missing'. Filter: '*'" +
                  place + "\n\nSystem error message: No such file or directory. Error code: 2.",
              missing.output);
    // -merge resolves its folder the same way and fails with the same place in its message.
    RunResult merge = runFromElsewhere({"-merge", "x", "-dir", "missing"});
    EXPECT_EQ(1, merge.exitCode);
    EXPECT_TRUE(endsWith(merge.output, "Initial directory: missing\n\nSystem error message: No such file or directory. "
                                       "Error code: 2." + place))
        << merge.output;
    // No merged file may appear in the caller's folder.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "merged.dat"));
    // An absolute path needs no place.
    RunResult absolute = runTool({"-test", "-dir", folder / "missing"});
    EXPECT_EQ(1, absolute.exitCode);
    EXPECT_EQ(std::string::npos, absolute.output.find("Current Working Directory")) << absolute.output;
}

// A corpus folder given with several trailing separators is the folder
// named before them: its classifier file is named after it, never a hidden
// ".dat" beside an empty name.
TEST(Tool, TrailingSeparatorsAreIgnoredInTheCorpusName) {
    TempFolder folder;
    const std::string corpus = folder / "news";
    writeCorpus(corpus, {"a", "b"}, 3);
    // The same corpus is built with one, two and three trailing slashes in turn. Each build
    // overwrites news.dat.
    for (const std::string& given : {corpus + "/", corpus + "//", corpus + "///"}) {
        SCOPED_TRACE(given);
        RunResult build = runTool({"-build", "-dir", given});
        ASSERT_EQ(0, build.exitCode) << build.output;
        // The saved path echoes the given spelling and then appends "/news.dat", so "news//"
        // prints as "news///news.dat".
        EXPECT_TRUE(endsWith(build.output, "\nClassifier saved to '" + given + "/news.dat'.\n")) << build.output;
        // For every spelling, the folder holds the two classes and the one classifier file.
        EXPECT_EQ((std::vector<std::string>{"a", "b", "news.dat"}), testsupport::namesIn(corpus));
        RunResult test = runTool({"-test", "-dir", given});
        ASSERT_EQ(0, test.exitCode) << test.output;
        // Testing reports the corpus as "news", both in its heading and in its results block.
        EXPECT_NE(std::string::npos, test.output.find("\nTesting news... \n")) << test.output;
        EXPECT_NE(std::string::npos, test.output.find("\nnews\ncutoff: 0\n")) << test.output;
    }
}

// A corpus of one short document per class tests every document in every
// rotation against every class. What a test records grows with its
// documents, not with its documents times its classes: keeping every
// class's probability of each result took 10 x 2000 x 2000 x 8 bytes
// (320 MB) for the larger corpus here, 1.3 GB for 4000 classes. The
// cross-validation's working buffers are bounded whatever the classes (the
// count table, the log terms and the batch of probabilities, under 200 MB
// together), so the peak stays under a fixed bound. bench/corpustool/memory.py
// shows the peaks of larger corpora.
TEST(Tool, TestMemoryDoesNotGrowWithDocumentsTimesClasses) {
#if QUARVEL_SANITIZED
    // The measured peak would include the sanitizer's own memory, so the bound could not hold.
    GTEST_SKIP() << "a sanitizer's allocator keeps memory of its own";
#endif
    TempFolder folder;
    std::vector<long> peaks;
    // Two corpora of one document per class: 250 classes, then 2000.
    for (uint32_t classes : {250u, 2000u}) {
        const std::string corpus = folder / ("c" + std::to_string(classes));
        for (uint32_t c = 0; c < classes; ++c) {
            std::ostringstream text;
            // Five words per document from a vocabulary of 3000, each w<(c*7 + w*131) mod 3000>.
            // For example, class 1 gets w7 w138 w269 w400 w531.
            for (uint32_t w = 0; w < 5; ++w) text << "w" << (c * 7 + w * 131) % 3000 << " ";
            char name[32];
            // Zero-padded class folder names, k00000 to k01999, so that name order matches number
            // order.
            std::snprintf(name, sizeof name, "/k%05u/1.txt", c);
            writeFile(corpus + name, text.str());
        }
        // The output is dropped. Only the exit code and the peak resident memory are kept.
        const tooltest::PeakRun run = tooltest::runMeasured(tooltest::toolPath(), {"-test", "-dir", corpus});
        ASSERT_EQ(0, run.exitCode) << classes << " classes";
        peaks.push_back(run.peakKiB);
        // Each peak is written into the test report as a property, for comparing runs.
        RecordProperty("peakKiB" + std::to_string(classes), std::to_string(run.peakKiB));
    }
    // A positive figure for the small run shows that the measurement itself works.
    EXPECT_GT(peaks[0], 0);
    // 256 * 1024 KiB is 256 MiB, less than the 320 MB that keeping every class's probability of
    // each result would take for this corpus.
    EXPECT_LT(peaks[1], 256 * 1024) << "peaks " << peaks[0] << " and " << peaks[1] << " KiB";
}

// Folders are found whatever the letter case of their names on disk, and a
// path holding ".." is resolved through it.
TEST(Tool, FoldersAreFoundWhateverTheirLetterCase) {
    TempFolder folder;
    // The folders are written in lower case, with one class named Neg.
    writeCorpus(folder / "corpus", {"Neg", "pos"}, 4);
    // The corpus is asked for in upper case.
    RunResult build = runTool({"-build", "-dir", folder / "CORPUS"});
    ASSERT_EQ(0, build.exitCode) << build.output;
    // The message echoes the given spelling, and the file is named after it: CORPUS.dat.
    EXPECT_TRUE(endsWith(build.output, "\nClassifier saved to '" + folder / "CORPUS/CORPUS.dat" + "'.\n"));
    // On disk, the file lands in the lower-case folder.
    const std::string bytes = readFile(folder / "corpus/CORPUS.dat");
    borvane::classifier::ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.setTrainingData(std::vector<char>(bytes.begin(), bytes.end()));
    EXPECT_EQ(2u, classifier.getInformation().size());
    // The class name keeps its spelling on disk.
    EXPECT_EQ("Neg", classifier.getInformation()[0].className);

    std::filesystem::create_directories(folder / "m/parts");
    std::filesystem::copy_file(folder / "corpus/CORPUS.dat", folder / "m/parts/a.dat");
    // Merging is asked for in m/PARTS, which must find m/parts and the one classifier file in it.
    RunResult merge = runTool({"-merge", "x", "-dir", folder / "m/PARTS"});
    ASSERT_EQ(0, merge.exitCode) << merge.output;
    // The merged file goes to the parent of the given folder. The message reaches it through ".."
    // after the given spelling.
    EXPECT_TRUE(endsWith(merge.output, "\nMerged classifier saved to '" + folder / "m/PARTS/../merged.dat" + "'.\n"));
    // Merging a single classifier must give back its bytes unchanged.
    EXPECT_TRUE(bytes == readFile(folder / "m/merged.dat"));
}

TEST(Tool, VersionSmoothingAndFilterReachTheClassifierAndReader) {
    TempFolder folder;
    const std::string corpus = folder / "c";
    writeCorpus(corpus, {"a", "b"}, 4);
    // A .md file in class a, counted only when no filter is given.
    writeFile(corpus + "/a/extra.md", "not a document with the filter");

    RunResult run = runTool({"-build", "-dir", corpus, "-fe_version", "7", "-smoothing", "0.5", "-filter", "*.txt"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    std::string bytes = readFile(corpus + "/c.dat");
    borvane::classifier::ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.setTrainingData(std::vector<char>(bytes.begin(), bytes.end()));
    // 7 and 0.5 differ from the constructor's 5 and 0.05, so they must have come from the file.
    EXPECT_EQ(7u, classifier.featureExtractorVersion());
    EXPECT_EQ(0.5, classifier.alpha());

    RunResult filtered = runTool({"-test", "-dir", corpus, "-filter", "*.txt"});
    // Four .txt documents in each of two classes give 8. Without the filter, the .md file makes 9.
    EXPECT_NE(std::string::npos, filtered.output.find("Number of documents: 8\n")) << filtered.output;
    RunResult all = runTool({"-test", "-dir", corpus});
    EXPECT_NE(std::string::npos, all.output.find("Number of documents: 9\n")) << all.output;

    // Feature extractor version 9 is refused by both operations, and the output ends with that
    // message.
    for (const char* operation : {"-build", "-test"}) {
        RunResult bad = runTool({operation, "-dir", corpus, "-fe_version", "9"});
        EXPECT_EQ(1, bad.exitCode);
        EXPECT_TRUE(endsWith(bad.output, "Unrecognized data version for feature extractor 9")) << bad.output;
    }
}

// The programs of both widths, when the other tree is built too.
std::vector<std::string> builtPrograms() {
    // The program of this build comes first, so the reference figures of the next test come from
    // it.
    std::vector<std::string> programs{tooltest::toolPath()};
    // Two folders up from the binary folder is taken as the root of the per-width trees, at 64/bin
    // and 32/bin.
    const std::string root = std::string(QUARVEL_BIN_DIR) + "/../..";
    for (const std::string& other : {root + "/64/bin/quarveltool64", root + "/32/bin/quarveltool32"}) {
        // equivalent compares the files themselves, so this build's own program is not added a
        // second time under another path.
        if (std::filesystem::exists(other) && !std::filesystem::equivalent(other, programs[0])) {
            programs.push_back(other);
        }
    }
    return programs;
}

TEST(Tool, SameCorpusGivesTheSameFileAndFiguresInEveryRunAndBuild) {
    TempFolder folder;
    const std::string corpus = folder / "mixed";
    // Overlapping vocabularies, so some documents are misclassified and the
    // figures depend on the document order and the folds.
    for (int c = 0; c < 3; ++c) {
        // Each document has 15 words from a pool of 23 shared by all classes. Two of every three
        // documents also get their class word and one of two topic words; class 1, for example,
        // uses topic2 and topic3.
        for (int d = 0; d < 23; ++d) {
            std::string text;
            for (int w = 0; w < 15; ++w) text += "w" + std::to_string((c * 5 + d * 3 + w * 7) % 23) + " ";
            if (d % 3 != 0) text += "class" + std::to_string(c) + " topic" + std::to_string(c * 2 + d % 2);
            writeFile(corpus + "/class" + std::to_string(c) + "/" + std::to_string(d) + ".txt", text);
        }
    }
    std::string referenceBytes;
    std::string referenceFigures;
    for (const std::string& program : builtPrograms()) {
        // Each program runs twice, so a difference between two runs of one build would show as
        // well.
        for (int repeat = 0; repeat < 2; ++repeat) {
            SCOPED_TRACE(program);
            RunResult build = runProgram(program, {"-build", "-dir", corpus});
            ASSERT_EQ(0, build.exitCode) << build.output;
            std::string bytes = readFile(corpus + "/mixed.dat");
            // Two cutoffs, so the skip figures are compared too.
            RunResult test = runProgram(program, {"-test", "-dir", corpus, "-cutoffs", "0", "0.45"});
            ASSERT_EQ(0, test.exitCode) << test.output;
            // Timing lines and the machine-dependent reading progress are removed before
            // comparing.
            std::string figures = withoutTimings(test.output);
            // The first run sets the reference. It must contain an Accuracy line, so that the
            // later comparisons cover real figures.
            if (referenceBytes.empty()) {
                referenceBytes = bytes;
                referenceFigures = figures;
                EXPECT_NE(std::string::npos, figures.find("Accuracy: ")) << figures;
                continue;
            }
            // The bytes are compared with == inside EXPECT_TRUE, so a mismatch does not print the
            // binary contents.
            EXPECT_TRUE(bytes == referenceBytes);
            EXPECT_EQ(referenceFigures, figures);
        }
    }
}

TEST(Tool, CrossValidatesAndWritesReports) {
    TempFolder folder;
    const std::string corpus = folder / "news";
    // Class few has 3 documents, fewer than the 10 folds, which brings the warning below. Class
    // many has 25.
    for (int d = 0; d < 3; ++d) writeFile(corpus + "/few/" + std::to_string(d), "fewword fewtext " + std::to_string(d));
    for (int d = 0; d < 25; ++d) writeFile(corpus + "/many/" + std::to_string(d), "manyword manytext " + std::to_string(d));
    const std::string matrix = folder / "matrix.csv";
    // Two cutoffs, the summary report in the corpus folder, and the per-class and confusion-matrix
    // reports at the given paths.
    std::vector<std::string> arguments{"-test",   "-dir", corpus, "-cutoffs", "0", "0.99", "-report", "-report_per_class",
                                       folder / "per_class.csv", "-report_confusion_matrix", matrix};

    RunResult run = runTool(arguments);
    ASSERT_EQ(0, run.exitCode) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(std::string::npos, out.find("Corpus information\nNumber of documents: 28\nNumber of classes: 2\n\n"
                                          "Testing news... \nWARNING: There are less than k-fold (10) documents in "
                                          "few which only has 3. Those documents will be used more than once per "
                                          "rotation.\nParsing classes for cache...  (few)  (many) \nTesting...\n"
                                          "(0) training... "))
        << out;
    // 28 documents: 25 trained per rotation of 25 expected, 3 tested of 2.
    EXPECT_NE(std::string::npos, out.find("(9) training... 0% 10% 20% 30% 40% 50% 60% 70% 80% 90% 100% testing...50% "
                                          "100% 150% \n\n\ntest taken: "))
        << out;
    EXPECT_NE(std::string::npos, out.find("\nmean feature extraction time: "));
    EXPECT_NE(std::string::npos, out.find("######################################\nnews\ncutoff: 0\n"));
    EXPECT_NE(std::string::npos, out.find("######################################\nnews\ncutoff: 0.99 => skipped: "));
    // 30 tests over the rotations, all correct: few is tested 10 times and many 20 times, as the
    // confusion matrix shows.
    EXPECT_NE(std::string::npos, out.find("TP:30.000 FP:0.000 FN:0.000 TN:30.000\nAccuracy: 1.000 (30/30)\n")) << out;
    EXPECT_TRUE(endsWith(out, "F1: 1.000\n\n\nSaved report to '" + corpus + "/report.csv'.\nSaved per class report to '" +
                                  folder / "per_class.csv" + "'.\nSaved confusion matrix report to '" + matrix + "'.\n"))
        << out;

    std::string summary = readFile(corpus + "/report.csv");
    // The summary starts with its header, then a row that begins with the corpus name, 28
    // documents and 2 classes.
    EXPECT_EQ(0u, summary.find("corpus;documents;number_of_classes;mean_classify_time;mean_training_time;cutoff;tp;fp;"
                               "macro-p;macro-r;macro-f1;accuracy\nnews;28;2;"));
    std::string perClass = readFile(folder / "per_class.csv");
    // The per-class report has a row for few with its 3 documents.
    EXPECT_NE(std::string::npos, perClass.find("\nnews;few;3;"));
    const std::string explanation = "Colums are the correct (reference) and rows are the predicted (response).\n";
    const std::string matrices = readFile(matrix);
    // The first block is for cutoff 0, with every test on the diagonal. A blank line then starts
    // the block for 0.99.
    EXPECT_EQ(0u, matrices.find(explanation + "news cutoff=0;few;many\nfew;10;0\nmany;0;20\n\nnews cutoff=0.99;"))
        << matrices;

    // The same run again, now adding to the report files instead of replacing them.
    arguments.push_back("-append");
    RunResult again = runTool(arguments);
    ASSERT_EQ(0, again.exitCode);
    // Apart from timings, the console output is the same in both runs.
    EXPECT_EQ(withoutTimings(out), withoutTimings(again.output));
    std::string appended = readFile(corpus + "/report.csv");
    // The header once, then the two rows of each run (their timings differ).
    EXPECT_EQ(0u, appended.find(summary.substr(0, summary.find('\n') + 1) + "news;28;2;"));
    // Five newlines: the header once, then two cutoff rows from each run, 1 + 2 + 2.
    EXPECT_EQ(5, std::count(appended.begin(), appended.end(), '\n'));
    // The second run's blocks are appended to the matrix file without repeating the explanation
    // line.
    EXPECT_EQ(matrices + matrices.substr(explanation.size()), readFile(matrix));
}

}  // namespace

namespace {

// A figure without a denominator is written as the stream writes NaN; it
// must never read as a measured 0.
TEST(Tool, FiguresWithoutADenominatorPrintNan) {
    // Each case gives a corpus layout, the flags, texts that must appear in the output, and
    // optionally the start of the summary row.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, int>> classes;  // name, documents
        std::vector<std::string> flags;
        std::vector<std::string> printed;
        std::string summaryRow;  // the start of the summary file's row; empty: no file
    } cases[] = {
        {"one document per class: nothing is trained",
         {{"neg", 1}, {"pos", 1}},
         {"-test", "-report"},
         {"\nmean training time: nan ms\n"},
         "corpus;2;2;"},
        {"every document skipped",
         {{"neg", 10}, {"pos", 10}},
         {"-test", "-cutoffs", "1"},
         {"cutoff: 1 => skipped: 1.000 (20/20)\n", "\nMacro-F1: 0.000\nMicro-F1:nan\n"},
         ""},
        {"keywords of a class without documents",
         {{"neg", 3}, {"none", 0}, {"pos", 3}},
         {"-keywords"},
         {"none\nUnique features:     0\nTotal features:      0\nAverage per feature: nan\n"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string corpus = folder / "corpus";
        for (const auto& [name, documents] : c.classes) {
            // Folders are created first, so a class with zero documents still has its folder.
            std::filesystem::create_directories(corpus + "/" + name);
            for (int d = 0; d < documents; ++d) {
                writeFile(corpus + "/" + name + "/" + std::to_string(d) + ".txt",
                          name + "word " + name + "text" + std::to_string(d % 3));
            }
        }
        std::vector<std::string> arguments = c.flags;
        // The case's flags come first, then the corpus folder.
        arguments.insert(arguments.end(), {"-dir", corpus});
        RunResult run = runTool(arguments);
        ASSERT_EQ(0, run.exitCode) << run.output;
        for (const std::string& text : c.printed) EXPECT_NE(std::string::npos, run.output.find(text)) << run.output;
        if (!c.summaryRow.empty()) {
            const std::string summary = readFile(corpus + "/report.csv");
            // Skips the header to the first data row.
            const std::size_t row = summary.find('\n') + 1;
            // The row must start with the case's prefix: the corpus name, its 2 documents and 2
            // classes.
            ASSERT_EQ(row, summary.find(c.summaryRow, row)) << summary;
            // mean_classify_time;mean_training_time;
            const std::size_t times = row + c.summaryRow.size();
            // The training time is the field after the classify time, which begins right after the
            // prefix.
            const std::size_t training = summary.find(';', times) + 1;
            // Four characters: "nan" and its separator.
            EXPECT_EQ("nan;", summary.substr(training, 4)) << summary;
        }
    }
}

// Without smoothing a class that lacks a known feature of a text gets the
// probability 0, and both classes 1/2 when each lacks one. Two classes with
// words of their own, one spam message holding a word of each: it ties,
// and the tie goes to the class whose name sorts first.
TEST(Tool, AnUnsmoothedTestOfTwoClassesGivesTheFormulasFigures) {
    TempFolder folder;
    const std::string corpus = folder / "spam2";
    // Ten ham documents of ham words only.
    for (int d = 0; d < 10; ++d) {
        writeFile(corpus + "/ham/" + std::to_string(d) + ".txt", "meeting agenda meeting");
        // Spam document 0 is "cheap meeting", holding one word of each class. The other nine use
        // spam words only.
        writeFile(corpus + "/spam/" + std::to_string(d) + ".txt", d == 0 ? "cheap meeting" : "cheap pills cheap");
    }
    // With no smoothing, and two cutoffs so the tie is seen both kept and skipped.
    RunResult run = runTool({"-test", "-smoothing", "0", "-cutoffs", "0", "0.5", "-dir", corpus});
    ASSERT_EQ(0, run.exitCode) << run.output;
    const std::string& out = run.output;
    // 19 of 20 right at cutoff 0: the mixed spam document ties at 1/2 and goes to ham, whose name
    // sorts first.
    EXPECT_NE(std::string::npos, out.find("spam2\ncutoff: 0\n######################################\n"
                                          "TP:19.000 FP:1.000 FN:1.000 TN:19.000\nAccuracy: 0.950 (19/20)\n"))
        << out;
    // For ham: all 10 ham documents right, plus that spam document wrongly taken as ham, giving TP
    // 10, FP 1, FN 0 and TN 9.
    EXPECT_NE(std::string::npos, out.find("-- ham\nTP:10 FP:1 FN:0 TN:9\n")) << out;
    // At 0.5, only the tied document is skipped (1/20), and the other 19 are all right.
    EXPECT_NE(std::string::npos, out.find("spam2\ncutoff: 0.5 => skipped: 0.050 (1/20)\n"
                                          "######################################\n"
                                          "TP:19.000 FP:0.000 FN:0.000 TN:19.000\nAccuracy: 1.000 (19/19)\n"))
        << out;
    // No figure may come out as NaN, in either spacing of the printed form.
    EXPECT_EQ(std::string::npos, out.find(":nan")) << out;
    EXPECT_EQ(std::string::npos, out.find(": nan")) << out;

    // Built without smoothing, the file keeps it and loads.
    RunResult build = runTool({"-build", "-smoothing", "0", "-dir", corpus});
    ASSERT_EQ(0, build.exitCode) << build.output;
    const std::string data = readFile(corpus + "/spam2.dat");
    borvane::classifier::ClassifierImpl loaded(nullptr, 5, 0.05);
    loaded.setTrainingData(std::vector<char>(data.begin(), data.end()));
    // The file keeps the smoothing of 0, over the constructor's 0.05.
    EXPECT_EQ(0.0, loaded.alpha());
    // "cheap pills" holds spam words only. Ham lacks both of them, so without smoothing ham gets 0
    // and spam gets all of the probability.
    const borvane::classifier::Classification classification = loaded.classify("cheap pills");
    EXPECT_EQ(1.0, classification.getProbabilities().at("spam"));
    EXPECT_EQ(0.0, classification.getProbabilities().at("ham"));
}

}  // namespace
