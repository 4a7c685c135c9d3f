#pragma once

#include <string>

namespace borvane {
namespace classifier {

class Classifier;
class Corpus;
struct ToolContext;

// Fills classifier from source and compacts it: a source containing ".dat"
// is a classifier file, anything else a corpus folder read with the
// configured filter. Throws the loader's, the corpus's and the classifier's
// errors.
void trainFrom(const ToolContext& context, Classifier& classifier, const std::string& source);

// Adds every class of corpus (in class order) and trains it with each of its
// documents, compacting after every 100000 documents and at the end. A
// corpus of more classes than a classifier holds is refused first
// (checkClassCount).
void trainFromCorpus(const ToolContext& context, Classifier& classifier, const Corpus& corpus);

// Throws the classifier's ClassifierException for its 65536th class when
// corpus has more classes than a classifier holds. Operations that train on
// a corpus call it as soon as the corpus has been read, so that such a
// corpus is refused before any training.
void checkClassCount(const Corpus& corpus);

// The build operation: trains a classifier from the corpus folder and saves
// it as <dir>/<corpus name>.dat.
void buildClassifier(const ToolContext& context);

}  // namespace classifier
}  // namespace borvane
