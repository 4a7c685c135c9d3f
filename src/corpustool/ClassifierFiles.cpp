// Operations on the classifier files of a folder: merging them into one and
// converting old data versions.
#include <ostream>
#include <string>
#include <vector>

#include "classifier/ClassifierImpl.h"
#include "classifier/storage/Migration.h"
#include "corpustool/DirCorpus.h"
#include "corpustool/Operations.h"
#include "corpustool/TestCallback.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "corpustool/windows/file/FileFinder.h"
#include "foundation/io/filesystem/LoadFile.h"
#include "foundation/io/filesystem/SaveFile.h"
#include "foundation/util/Path.h"
#include "foundation/windows/file/FileEnumeratorImpl.h"

namespace borvane {
namespace classifier {
namespace {

// The classifier files of folder, with full paths. A folder that cannot be
// listed ends the run; the error says where a relative one was looked for.
std::vector<std::string> classifierFiles(const std::string& folder) {
    try {
        return windows::file::FileEnumeratorImpl().getFiles(folder, "*.dat");
    } catch (const windows::file::FileEnumeratorException& error) {
        const std::string place = windows::file::lookedForIn(folder);
        if (place.empty()) throw;
        throw windows::file::FileEnumeratorException((error.what() + place).c_str());
    }
}

}  // namespace

void mergeClassifiers(const ToolContext& context) {
    const ToolConfig& config = context.config;
    context.out << "Reading classifiers ..." << std::flush;
    std::vector<std::string> files = classifierFiles(context.dir);

    TestCallbackFactory callbacks;
    ClassifierImpl merged(&callbacks, config.featureExtractorVersion, config.smoothing);
    for (const std::string& file : files) {
        context.out << "Merging file..." << file << std::flush;
        std::vector<char> data = context.loadFile.load(file, 0);
        // The file's data brings its own versions and smoothing.
        ClassifierImpl part(&callbacks, 5, 0.05);
        part.setTrainingData(data);
        if (part.featureExtractorVersion() != config.featureExtractorVersion) {
            context.out << "SKIPPING, WRONG FEATURE EXTRACTOR VERSION: " << part.featureExtractorVersion() << "\n"
                        << std::flush;
            continue;
        }
        merged.merge(part);
        merged.compact();
        context.out << "\n" << std::flush;
    }

    std::vector<char> data;
    merged.getTrainingData(data);
    // Written beside the folder, so that a second merge does not read it.
    const std::string path = context.dir + util::PATH_SEPARATOR + ".." + util::PATH_SEPARATOR + "merged.dat";
    context.saveFile.save(path, data, 0);
    context.out << "\nMerged classifier saved to '" << path << "'.\n" << std::flush;
}

void migrateClassifiers(const ToolContext& context) {
    std::vector<std::string> files = classifierFiles(context.dir);
    TestCallbackFactory callbacks;
    for (const std::string& file : files) {
        const std::string target = context.config.migrateDir + fileNameOf(file);
        context.out << "Migrating " << file << " => " << target << "\n" << std::flush;
        std::vector<char> data = context.loadFile.load(file, 0);
        std::vector<char> migrated;
        storage::migrate(data, migrated);
        // Data of the current version passes the migration unchanged, so it
        // is loaded here as a classifier would load it: a damaged file stops
        // the run with the loader's error instead of being copied.
        ClassifierImpl(&callbacks, 5, 0.05).setTrainingData(migrated);
        context.saveFile.save(target, migrated, 0);
    }
}

}  // namespace classifier
}  // namespace borvane
