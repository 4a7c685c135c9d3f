// Times the stages of the corpus tool's build and 10-fold cross-validation
// on one corpus folder, with a wall clock of its own (the tool's own figures
// are millisecond means).
//
//   split CORPUS_DIR
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

#include "classifier/ClassifierImpl.h"
#include "corpustool/Build.h"
#include "corpustool/CrossValidation.h"
#include "corpustool/DirCorpus.h"
#include "corpustool/Reports.h"
#include "corpustool/TestCallback.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "corpustool/windows/file/FileFinder.h"
#include "foundation/io/filesystem/FileSystemImpl.h"

using namespace borvane::classifier;
using Clock = std::chrono::steady_clock;

// Seconds elapsed since start, as a double, on the steady clock.
static double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: split CORPUS_DIR\n");
        // Exits with 2 on wrong usage.
        return 2;
    }
    std::string dir = argv[1];
    io::filesystem::LoadFileImpl loadFile;
    io::filesystem::SaveFileImpl saveFile;
    io::filesystem::ExistsFileImpl existsFile;
    windows::file::FileFinderImpl finder;
    // An argument list holding only its terminator, so the config gets no options beyond the
    // folder.
    char* none[] = {nullptr};
    ToolConfig config(dir, 0, none);
    // Collects the tool's own output so that only the printed figures reach the console.
    std::ostringstream quiet;
    ToolContext context{config, loadFile, saveFile, existsFile, finder, quiet, dir, corpusName(dir)};

    // Build.
    auto start = Clock::now();
    // The read time covers constructing the corpus from the folder's *.txt files.
    DirCorpus corpus(quiet, loadFile, finder, dir, "*.txt");
    double read = seconds(start);
    TestCallbackFactory callbacks;
    ClassifierImpl classifier(&callbacks, 5, 0.05);
    start = Clock::now();
    // The timing covers training and the compaction the printed label names.
    trainFromCorpus(context, classifier, corpus);
    double train = seconds(start);
    start = Clock::now();
    std::vector<char> data;
    classifier.getTrainingData(data);
    // Written to a fixed path, overwritten on every run; write time includes serializing the
    // training data.
    saveFile.save("/tmp/split-build.dat", data, 0);
    double save = seconds(start);
    std::printf("build: documents %llu, read %.3f s, train+compact %.3f s, write %.3f s (%zu bytes)\n",
                static_cast<unsigned long long>(corpus.documentCount()), read, train, save, data.size());

    // Cross-validation.
    CrossValidation validation(corpus, quiet, 5, 0.05);
    TestResults results;
    start = Clock::now();
    // The extract time is the cache build run once before any rotation; the rotations below are
    // timed apart from it.
    validation.buildCache(results);
    double extract = seconds(start);
    double training = 0.0;
    double testing = 0.0;
    // Training and testing of each of the k rotations are timed separately and summed into two
    // totals.
    for (uint32_t rotation = 0; rotation < validation.k; ++rotation) {
        start = Clock::now();
        validation.trainRotation(rotation, results);
        double took = seconds(start);
        training += took;
        if (rotation == 0) std::printf("cv: first rotation counts all documents: %.3f s\n", took);
        start = Clock::now();
        validation.testRotation(rotation, results);
        testing += seconds(start);
    }
    start = Clock::now();
    // Evaluates at cutoff 0.0; only its time and accuracy are printed.
    CutoffResult evaluation = results.evaluate(0.0);
    double evaluate = seconds(start);
    std::printf("cv: extract %.3f s, train %.3f s, classify %.3f s, evaluate %.3f s, accuracy %.4f\n", extract,
                training, testing, evaluate, evaluation.matrix.accuracy());
    return 0;
}
