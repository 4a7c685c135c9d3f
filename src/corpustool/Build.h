#pragma once

#include <string>
#include <string_view>

#include "classifier/Classification.h"

namespace borvane {
namespace classifier {

class Classifier;
class Corpus;
struct ToolContext;

// Classifies text into a new result whose text coverage starts at -1.0.
Classification classify(const Classifier& classifier, std::string_view text);

// Fills classifier from source and compacts it: a source containing ".dat"
// is a classifier file, anything else a corpus folder read with the
// configured filter. Throws the loader's, the corpus's and the classifier's
// errors.
void trainFrom(const ToolContext& context, Classifier& classifier, const std::string& source);

// Adds every class of corpus (in class order) and trains it with each of its
// documents, compacting after every 100000 documents and at the end.
void trainFromCorpus(const ToolContext& context, Classifier& classifier, const Corpus& corpus);

// The build operation: trains a classifier from the corpus folder and saves
// it as <dir>/<corpus name>.dat.
void buildClassifier(const ToolContext& context);

}  // namespace classifier
}  // namespace borvane
