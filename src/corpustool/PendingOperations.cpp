// Operations this tool parses but does not carry yet: each ends with an
// error naming itself, so a selected operation never passes for done.
#include <string>

#include "corpustool/Operations.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"

namespace borvane {
namespace classifier {
namespace {

[[noreturn]] void notAvailable(const std::string& flag) {
    throw ToolConfigException("The operation " + flag + " is not available in this version of the tool.\n");
}

}  // namespace

void testExternal(const ToolContext& context) { notAvailable(context.config.testExternalFlag); }

void multiLabelTest(const std::string&) { notAvailable("-test -multi_label"); }

void listKeywords(const ToolContext& context) { notAvailable(context.config.keywordsFlag); }

void mergeClassifiers(const ToolContext& context) { notAvailable(context.config.mergeFlag); }

void writeFrequencyHistogram(const ToolContext& context) { notAvailable(context.config.frequencyHistogramFlag); }

void fitCorpus(const ToolContext& context) { notAvailable(context.config.fitFlag); }

void migrateClassifiers(const ToolContext& context) { notAvailable(context.config.migrateFlag); }

}  // namespace classifier
}  // namespace borvane
