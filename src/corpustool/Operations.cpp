/*
 * Calls the function of the operation that context.config selects; Help, and any value outside the
 * listed cases, writes the usage text instead. multiLabelTest is not among the cases, since it
 * takes a folder rather than a context.
 */
#include "corpustool/Operations.h"

#include <ostream>

#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"

namespace borvane {
namespace classifier {

void runOperation(const ToolContext& context) {
    switch (context.config.operation) {
        case Build:
            buildClassifier(context);
            break;
        case Test:
            testCorpus(context);
            break;
        case TestExternal:
            testExternal(context);
            break;
        case Keywords:
            listKeywords(context);
            break;
        case Merge:
            mergeClassifiers(context);
            break;
        case FrequencyHistogram:
            writeFrequencyHistogram(context);
            break;
        case Fit:
            fitCorpus(context);
            break;
        case Migrate:
            migrateClassifiers(context);
            break;
        case Help:
        default:
            // Flushed, so the usage text appears at once even when out is buffered.
            context.out << usageText(context.config) << std::flush;
            break;
    }
}

}  // namespace classifier
}  // namespace borvane
