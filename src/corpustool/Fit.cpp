// The fit run: one cross-validation evaluated at cutoff 0, with a short
// summary and one report row.
#include <cstdint>
#include <ostream>

#include "corpustool/Build.h"
#include "corpustool/CrossValidation.h"
#include "corpustool/DirCorpus.h"
#include "corpustool/Operations.h"
#include "corpustool/Reports.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"

namespace borvane {
namespace classifier {
namespace {

// The fit run evaluates one configuration; this label stands for it in the
// summary and the report row and changes nothing.
constexpr double CONFIGURATION = 100.0;

}  // namespace

CutoffResult fitEvaluate(CrossValidation& validation) {
    TestResults results;
    validation.run(results);
    return results.evaluate(0.0);
}

void fitCorpus(const ToolContext& context) {
    const ToolConfig& config = context.config;
    DirCorpus corpus(context.out, context.loadFile, context.fileFinder, context.dir, config.filter);
    checkClassCount(corpus);
    writeCorpusInformation(context.out, corpus, context.corpusName);

    CrossValidation validation(corpus, context.out, config.featureExtractorVersion, config.smoothing);
    TestResults results;
    validation.buildCache(results);
    context.out << "\n" << std::flush;

    const CutoffResult best = fitEvaluate(validation);
    const ConfusionMatrix& matrix = best.matrix;
    const uint64_t truePositives = static_cast<uint64_t>(matrix.truePositives());
    context.out << CONFIGURATION << ", " << 1.0 << " TP: " << truePositives << " F1-macro: " << matrix.macroF1()
                << " F1-micro: " << matrix.microF1() << " Acc: " << matrix.accuracy() << "\n"
                << 0.0 << " " << 0.0 << "\n"
                << "Best unseen: " << CONFIGURATION << " TP: " << matrix.truePositives() << " range: " << CONFIGURATION
                << " < " << CONFIGURATION << " < " << CONFIGURATION << "\n"
                << "Some percent: " << best.meanTextCoverage << "\n"
                << std::flush;

    writeFitReport(context, CONFIGURATION, best, corpus, validation, CONFIGURATION, CONFIGURATION);
}

}  // namespace classifier
}  // namespace borvane
