#pragma once

#include <string>

namespace borvane {
namespace classifier {

struct ToolContext;

// The tool's operations; each reads the settings it needs from
// context.config and writes its output to context.out. All throw
// exceptions::Exception subclasses on failure.
void buildClassifier(const ToolContext& context);
void testCorpus(const ToolContext& context);
void testExternal(const ToolContext& context);
// Reads folder/index.txt and the documents it lists itself and writes to
// standard output; ignores the configuration. Throws MultiLabelException
// for an index of fewer than 10 documents.
void multiLabelTest(const std::string& folder);
void listKeywords(const ToolContext& context);
void mergeClassifiers(const ToolContext& context);
void writeFrequencyHistogram(const ToolContext& context);
void fitCorpus(const ToolContext& context);
void migrateClassifiers(const ToolContext& context);

// Runs the operation that context.config selects; Help writes the usage
// text.
void runOperation(const ToolContext& context);

}  // namespace classifier
}  // namespace borvane
