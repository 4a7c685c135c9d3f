/*
 * Trains a classifier from either a saved classifier file or a corpus folder, and builds and saves
 * one from the configured folder. trainFromCorpus checks the class count, adds each class before
 * training its documents, compacts every COMPACT_EVERY documents and compacts again at the end.
 * trainFrom compacts once more after either source.
 */
#include "corpustool/Build.h"

#include <ostream>
#include <vector>

#include "classifier/ClassifierImpl.h"
#include "classifier/storage/FeatureSet.h"
#include "corpustool/DirCorpus.h"
#include "corpustool/Progress.h"
#include "corpustool/TestCallback.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "foundation/io/filesystem/LoadFile.h"
#include "foundation/io/filesystem/SaveFile.h"
#include "foundation/util/Path.h"

namespace borvane {
namespace classifier {
namespace {

// Keeps the pending rows of the lanes bounded while a big corpus trains.
constexpr uint64_t COMPACT_EVERY = 100000;

}  // namespace

void trainFrom(const ToolContext& context, Classifier& classifier, const std::string& source) {
    // Any occurrence of ".dat" in the path selects the file branch, not only a trailing extension;
    // a folder named "old.data" is loaded as a file too.
    if (source.find(".dat") != std::string::npos) {
        context.out << "Reading training from dat file " << source << "\n" << std::flush;
        std::vector<char> data = context.loadFile.load(source, 0);
        classifier.setTrainingData(data);
    } else {
        context.out << "Reading training from corpus " << source << "\n" << std::flush;
        DirCorpus corpus(context.out, context.loadFile, context.fileFinder, source, context.config.filter);
        trainFromCorpus(context, classifier, corpus);
    }
    classifier.compact();
}

void checkClassCount(const Corpus& corpus) {
    const std::vector<CorpusClass>& classes = corpus.classes();
    // MAX_CLASSES is the capacity, so classes[MAX_CLASSES] is the first class beyond it; the check
    // runs before any class is added or trained.
    if (classes.size() > storage::FeatureSet::MAX_CLASSES) {
        throw storage::FeatureSet::tooManyClasses(classes[storage::FeatureSet::MAX_CLASSES].name);
    }
}

void trainFromCorpus(const ToolContext& context, Classifier& classifier, const Corpus& corpus) {
    checkClassCount(corpus);
    context.out << "Training on documents ..." << std::flush;
    PercentProgress progress(context.out, corpus.documentCount(), 4);
    uint64_t trained = 0;
    for (const CorpusClass& corpusClass : corpus.classes()) {
        // The class is added before its first document is trained, so a class with no documents
        // still exists in the classifier.
        classifier.addClass(corpusClass.name);
        for (const Document& document : corpusClass.documents) {
            classifier.train(corpusClass.name, document.text);
            ++trained;
            progress.show(trained);
            // With COMPACT_EVERY at 100000, compaction runs after documents 100000, 200000 and so
            // on, counted across all classes; the compact after the loops covers the remainder.
            if (trained % COMPACT_EVERY == 0) classifier.compact();
        }
    }
    classifier.compact();
}

void buildClassifier(const ToolContext& context) {
    TestCallbackFactory callbacks;
    ClassifierImpl classifier(&callbacks, context.config.featureExtractorVersion, context.config.smoothing);
    DirCorpus corpus(context.out, context.loadFile, context.fileFinder, context.dir, context.config.filter);
    trainFromCorpus(context, classifier, corpus);

    std::vector<char> data;
    classifier.getTrainingData(data);
    // The result is saved inside the corpus folder itself as <corpusName>.dat.
    std::string path = context.dir + util::PATH_SEPARATOR + context.corpusName + ".dat";
    context.saveFile.save(path, data, 0);
    context.out << "\nClassifier saved to '" << path << "'.\n" << std::flush;
}

}  // namespace classifier
}  // namespace borvane
