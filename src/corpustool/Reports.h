#pragma once

#include <string>
#include <vector>

namespace borvane {
namespace classifier {

class Corpus;
class CrossValidation;
struct CutoffResult;
struct ToolContext;

// The name of a corpus: the last element of its folder text (trailing
// separators ignored); "Unnamed" for a text of fewer than 2 characters or
// of separators only.
std::string corpusName(const std::string& folder);

// A number in the stream's default format (6 significant digits, as %g).
std::string numberToString(double value);

// The console block of one cutoff: the corpus name and cutoff, the summed
// counts and measures, then every class.
std::string consoleReport(const CutoffResult& result, const std::string& corpusName);

// Writes the summary, per-class and confusion-matrix files whose paths are
// configured, in that order, each followed by a line on context.out. With
// "-append" rows are added to existing files without headers. The feature
// figures of the per-class file come from validation's counts of the corpus
// when it is given, else from a classifier trained on each class. Throws the
// file layer's errors; files written before a failure stay.
void writeReports(const ToolContext& context, const Corpus& corpus, const std::vector<CutoffResult>& results,
                  CrossValidation* validation = nullptr);

// Writes text as the file at path through the file layer: a report is added
// to the end of an existing file with "-append" (pass config.append), any
// other file is replaced. Throws the file layer's errors.
void saveText(const ToolContext& context, const std::string& path, const std::string& text, bool append);

// Writes the fit row to the per-class file's path when it is configured;
// the feature figures come from validation's counts of the corpus.
void writeFitReport(const ToolContext& context, double unseen, const CutoffResult& best, const Corpus& corpus,
                    CrossValidation& validation, double lower, double upper);

}  // namespace classifier
}  // namespace borvane
