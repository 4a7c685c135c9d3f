// The external test: a classifier trained from the corpus folder (or loaded
// from a classifier file) classifies every document of a second corpus.
#include <ostream>
#include <string>
#include <vector>

#include "classifier/Classification.h"
#include "classifier/ClassifierImpl.h"
#include "corpustool/Build.h"
#include "corpustool/CrossValidation.h"
#include "corpustool/DirCorpus.h"
#include "corpustool/Operations.h"
#include "corpustool/Reports.h"
#include "corpustool/TestCallback.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"

namespace borvane {
namespace classifier {

void testExternal(const ToolContext& context) {
    const ToolConfig& config = context.config;
    context.out << "Reading testing from " << config.testExternalDir << "\n" << std::flush;
    // The testing corpus is read in full before the classifier is trained.
    DirCorpus testing(context.out, context.loadFile, context.fileFinder, config.testExternalDir, config.filter);

    TestCallbackFactory callbacks;
    ClassifierImpl classifier(&callbacks, config.featureExtractorVersion, config.smoothing);
    trainFrom(context, classifier, context.dir);
    context.out << "Testing..." << "\n" << std::flush;

    TestResults results;
    // Documents of a class the trained classifier does not know are left out of every evaluation.
    for (const CorpusClass& corpusClass : testing.classes()) {
        if (!classifier.classExists(corpusClass.name)) {
            context.out << "Skipping " << corpusClass.name << " as it's not in the training set." << "\n";
            continue;
        }
        for (const Document& document : corpusClass.documents) {
            // Each document is extracted into fresh counts, so none carries tokens into the next.
            TokenCounts tokens = freshTokenCounts();
            classifier.featureExtractor().extract(document.text, tokens);
            Classification classification;
            classification.textCoverage = -1.0;
            classifier.classifyTokens(tokens, classification);
            // Each classification records a time of 0.0, so the reported mean classification time
            // is 0.
            results.add(corpusClass.name, classification, 0.0);
        }
    }

    // One evaluation per configured cutoff, or a single one at 0.0 when none is configured.
    std::vector<CutoffResult> evaluations = evaluateCutoffs(results, config.cutoffs);
    for (const CutoffResult& evaluation : evaluations) context.out << consoleReport(evaluation, context.corpusName);
    context.out << std::flush;

    // The reports describe the training corpus, which a classifier file
    // does not have.
    if (context.dir.find(".dat") == std::string::npos) {
        DirCorpus training(context.out, context.loadFile, context.fileFinder, context.dir, config.filter);
        writeReports(context, training, evaluations);
    }
}

}  // namespace classifier
}  // namespace borvane
