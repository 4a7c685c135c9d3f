#include "corpustool/Build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "classifier/ClassifierException.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/storage/FeatureSet.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "corpustool/windows/file/FileFinder.h"
#include "foundation/io/filesystem/FileSystemImpl.h"

using borvane::classifier::ClassifierException;
using borvane::classifier::ClassifierImpl;
using tooltest::RunResult;
using tooltest::runTool;
using tooltest::TempFolder;

namespace {

const std::string TOO_MANY =
    "Trying to add the class 'c65535' to a classifier that already holds the most classes it can, 65535.";

// Classes c00000, c00001, ... with one document each.
tooltest::MemoryCorpus wideCorpus(std::size_t classes) {
    tooltest::MemoryCorpus corpus;
    for (std::size_t i = 0; i < classes; ++i) {
        const std::string number = std::to_string(i);
        corpus.addClass("c" + std::string(5 - number.size(), '0') + number, {"word" + number});
    }
    return corpus;
}

std::string trainingError(const tooltest::MemoryCorpus& corpus, ClassifierImpl& classifier, std::ostringstream& out) {
    char program[] = "tool";
    char* argv[] = {program, nullptr};
    borvane::classifier::ToolConfig config("/", 0, argv + 1);
    io::filesystem::LoadFileImpl loadFile;
    io::filesystem::SaveFileImpl saveFile;
    io::filesystem::ExistsFileImpl existsFile;
    windows::file::FileFinderImpl finder;
    borvane::classifier::ToolContext context{config, loadFile, saveFile, existsFile, finder, out, "/", "corpus"};
    try {
        borvane::classifier::trainFromCorpus(context, classifier, corpus);
    } catch (const ClassifierException& error) {
        return error.what();
    }
    return "(trained)";
}

}  // namespace

// A corpus of more classes than a classifier holds is refused before the
// first document is trained, not when training reaches its 65536th class.
TEST(Build, ACorpusOfTooManyClassesIsRefusedBeforeTraining) {
    for (std::size_t classes : {3u, 65536u, 70000u}) {
        SCOPED_TRACE(classes);
        const tooltest::MemoryCorpus corpus = wideCorpus(classes);
        ClassifierImpl classifier(nullptr, 5, 0.05);
        std::ostringstream out;
        const std::string error = trainingError(corpus, classifier, out);
        if (classes == 3) {
            EXPECT_EQ("(trained)", error);
            EXPECT_EQ(classes, classifier.getInformation().size());
            continue;
        }
        EXPECT_EQ(TOO_MANY, error);
        EXPECT_EQ(TOO_MANY, borvane::classifier::storage::FeatureSet::tooManyClasses("c65535").what());
        EXPECT_TRUE(classifier.getInformation().empty());
        EXPECT_EQ("", out.str());
    }
}

// The tool refuses such a corpus as soon as it has read it, whatever
// operation trains on it.
TEST(Build, TheToolRefusesACorpusOfTooManyClassesOnceItIsRead) {
    // So many folders are made quickly only in memory; a disk shared with
    // other work can take a minute.
    const bool inMemory = std::filesystem::is_directory("/dev/shm");
    TempFolder folder(inMemory ? "/dev/shm" : "");
    for (int i = 0; i < 65536; ++i) {
        std::string number = std::to_string(i);
        std::filesystem::create_directory(folder / ("c" + std::string(5 - number.size(), '0') + number));
    }
    tooltest::writeFile(folder / "c00000/a.txt", "first class");
    tooltest::writeFile(folder / "c65535/a.txt", "last class");
    for (const char* operation : {"-build", "-test", "-fit"}) {
        SCOPED_TRACE(operation);
        RunResult run = runTool({operation, "-dir", folder.path()}, 60);
        EXPECT_EQ(1, run.exitCode);
        EXPECT_EQ(0u, run.output.rfind(tooltest::BANNER + "Reading documents ...", 0)) << run.output;
        const std::size_t error = run.output.find("\n" + TOO_MANY);
        ASSERT_NE(std::string::npos, error) << run.output;
        // Nothing between reading and the error: no training, no test.
        EXPECT_EQ(error, run.output.find('\n', tooltest::BANNER.size())) << run.output;
        EXPECT_EQ(run.output.size(), error + 1 + TOO_MANY.size());
    }
}
