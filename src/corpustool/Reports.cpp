/*
 * Produces the console block and the semicolon-separated report files of a test run. The summary,
 * per-class and matrix writers each collect their whole text in a string stream, pass it to
 * saveText in one call and then name the path on context.out. Column headers are written unless
 * rows are appended to an existing file, so repeated runs with -append grow one table. Per-class
 * feature figures come from the given CrossValidation's counts or from a classifier trained per
 * class, and are cached by class name across cutoffs.
 */
#include "corpustool/Reports.h"

#include <cstdint>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

#include "classifier/ClassifierImpl.h"
#include "classifier/FeatureExtractor.h"
#include "corpustool/Corpus.h"
#include "corpustool/CrossValidation.h"
#include "corpustool/CsvField.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "foundation/io/filesystem/ExistsFile.h"
#include "foundation/io/filesystem/SaveFile.h"
#include "foundation/util/Path.h"

namespace borvane {
namespace classifier {

// The text's characters are copied into the byte buffer the file layer takes; append selects
// OPEN_MODE_APPEND, otherwise the mode is 0.
void saveText(const ToolContext& context, const std::string& path, const std::string& text, bool append) {
    context.saveFile.save(path, std::vector<char>(text.begin(), text.end()),
                          append ? io::filesystem::OPEN_MODE_APPEND : 0);
}

namespace {

const char* const RULE = "######################################";

// A header is wanted unless rows are appended to a file that already exists: without -append the
// file is replaced, so it needs its header again.
bool wantsHeader(const ToolContext& context, const std::string& path) {
    return !(context.config.append && context.existsFile.exists(path));
}

// A zero denominator yields 0 rather than a division, so a class with no counts reports accuracy
// 0.
double ratio(double numerator, double denominator) { return denominator == 0.0 ? 0.0 : numerator / denominator; }

// Trains a fresh classifier on this one class's documents, with the configured extractor version
// and smoothing, and reads back that class's figures; if no entry carries the name, the figures
// stay default-constructed.
ClassFeatures classFeatures(const ToolContext& context, const Corpus& corpus, const std::string& className) {
    ClassifierImpl classifier(nullptr, context.config.featureExtractorVersion, context.config.smoothing);
    std::unique_ptr<FeatureExtractor> extractor = createFeatureExtractor(context.config.featureExtractorVersion);
    classifier.addClass(className);
    for (const Document& document : corpus.getClass(className).documents) {
        TokenCounts counts = freshTokenCounts();
        extractor->extract(document.text, counts);
        classifier.trainTokens(className, counts);
    }
    classifier.compact();
    ClassFeatures features;
    for (const ClassInformation& information : classifier.getInformation()) {
        if (information.className == className) {
            features.unique = information.uniqueFeatures;
            features.total = information.totalCount;
        }
    }
    return features;
}

// One row per cutoff; the corpus, document and class counts repeat on each row, so every row
// stands alone when runs are appended.
void writeSummary(const ToolContext& context, const Corpus& corpus, const std::vector<CutoffResult>& results) {
    const std::string& path = context.config.reportFile;
    std::ostringstream text;
    if (wantsHeader(context, path)) {
        text << "corpus;documents;number_of_classes;mean_classify_time;mean_training_time;cutoff;tp;fp;macro-p;"
                "macro-r;macro-f1;accuracy\n";
    }
    for (const CutoffResult& result : results) {
        text << csvField(context.corpusName) << ";" << corpus.documentCount() << ";" << corpus.classes().size() << ";"
             << result.meanClassificationTime << ";" << result.meanTrainingTime << ";"
             << numberToString(result.cutoff) << ";" << result.matrix.truePositives() << ";"
             << result.matrix.falsePositives() << ";" << result.matrix.macroPrecision() << ";"
             << result.matrix.macroRecall() << ";" << result.matrix.macroF1() << ";" << result.matrix.accuracy()
             << ";" << "\n";
    }
    // All rows go out in a single save, appended or replacing the file as config.append says.
    saveText(context, path, text.str(), context.config.append);
    context.out << "Saved report to '" << path << "'." << "\n" << std::flush;
}

// The class's figures from the cross-validation's counts, which hold every
// document of the corpus.
ClassFeatures countedFeatures(const Corpus& corpus, CrossValidation& validation, const std::string& className) {
    // Figures are looked up by the class's index in the corpus; a name the corpus lacks yields
    // default figures.
    const std::vector<CorpusClass>& classes = corpus.classes();
    for (std::size_t c = 0; c < classes.size(); ++c) {
        if (classes[c].name == className) return validation.classFeatures(c);
    }
    return ClassFeatures();
}

void writePerClass(const ToolContext& context, const Corpus& corpus, const std::vector<CutoffResult>& results,
                   CrossValidation* validation) {
    const std::string& path = context.config.reportPerClassFile;
    std::ostringstream text;
    if (wantsHeader(context, path)) {
        text << "corpus;class;documents;unique_features;total_features;cutoff;tp;fp;fn;tn;precision;recall;f1;"
                "accuracy;\n";
    }
    // The figures do not depend on the cutoff, so each class is trained once.
    std::map<std::string, ClassFeatures> figures;
    for (const CutoffResult& result : results) {
        std::string cutoff = numberToString(result.cutoff);
        for (const std::string& className : result.matrix.classNames()) {
            // The first cutoff that meets a class fills the cache and later cutoffs reuse it, so
            // with three cutoffs each class is trained or looked up once, not three times.
            auto known = figures.find(className);
            if (known == figures.end()) {
                known = figures
                            .emplace(className, validation ? countedFeatures(corpus, *validation, className)
                                                           : classFeatures(context, corpus, className))
                            .first;
            }
            const ClassFeatures& features = known->second;
            ClassCounts counts = result.matrix.classCounts(className);
            // The sum is computed in double from the first term on; accuracy is (tp+tn)/all, e.g.
            // tp 8, fn 2, fp 1, tn 89 gives 97/100 = 0.97.
            double all = static_cast<double>(counts.tp) + counts.fn + counts.fp + counts.tn;
            text << csvField(context.corpusName) << ";" << csvField(className) << ";"
                 << corpus.getClass(className).documents.size()
                 << ";" << features.unique << ";" << features.total << ";" << cutoff << ";" << counts.tp << ";"
                 << counts.fp << ";" << counts.fn << ";" << counts.tn << ";" << counts.precision() << ";"
                 << counts.recall() << ";" << ClassCounts::f1(counts) << ";"
                 << ratio(static_cast<double>(counts.tp) + counts.tn, all) << ";" << "\n";
        }
    }
    saveText(context, path, text.str(), context.config.append);
    context.out << "Saved per class report to '" << path << "'." << "\n" << std::flush;
}

void writeConfusionMatrices(const ToolContext& context, const std::vector<CutoffResult>& results) {
    const std::string& path = context.config.confusionMatrixFile;
    std::ostringstream text;
    // The explanatory line depends only on whether the file exists, not on -append, and comes
    // before the first matrix.
    if (!context.existsFile.exists(path)) {
        text << "Colums are the correct (reference) and rows are the predicted (response)." << "\n";
    }
    for (const CutoffResult& result : results) {
        // Each matrix is preceded by a label field built from the corpus name and cutoff, e.g.
        // from the text "sentiment cutoff=0.5".
        text << csvField(context.corpusName + " cutoff=" + numberToString(result.cutoff)) << result.matrix.toString()
             << "\n";
    }
    saveText(context, path, text.str(), context.config.append);
    context.out << "Saved confusion matrix report to '" << path << "'." << "\n" << std::flush;
}

}  // namespace

std::string corpusName(const std::string& folder) {
    if (folder.size() < 2) return "Unnamed";
    // Every trailing separator goes ("/data/corpus//" is the folder corpus);
    // a text of separators alone names no folder.
    const std::size_t last = folder.find_last_not_of(util::PATH_SEPARATOR);
    if (last == std::string::npos) return "Unnamed";
    // For "/data/corpus//", last is 11 (the final s) and the separator before it is at 5, so start
    // is 6 and the length 11+1-6 = 6 gives "corpus"; a text without a separator is returned whole
    // up to last.
    const std::size_t slash = folder.rfind(util::PATH_SEPARATOR, last);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return folder.substr(start, last + 1 - start);
}

std::string numberToString(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string consoleReport(const CutoffResult& result, const std::string& corpusName) {
    const ConfusionMatrix& matrix = result.matrix;
    std::ostringstream text;
    // The three fixed decimals apply to the measures; the cutoff goes through numberToString, so
    // it keeps the default format, e.g. 0.5 rather than 0.500.
    text << std::fixed << std::setprecision(3);
    text << RULE << "\n" << corpusName << "\ncutoff: " << numberToString(result.cutoff);
    // Skipped documents are reported only for a positive cutoff; seen counts both the classified
    // and the skipped documents, e.g. 95 in the matrix and 5 skipped print (5/100).
    if (result.cutoff > 0.0) {
        uint32_t seen = matrix.totalSum() + result.skipped;
        text << " => skipped: " << quotientOrNaN(result.skipped, seen) << " (" << result.skipped << "/" << seen << ")";
    }
    text << "\n" << RULE << "\n";
    text << "TP:" << matrix.truePositives() << " FP:" << matrix.falsePositives() << " FN:" << matrix.falseNegatives()
         << " TN:" << matrix.trueNegatives() << "\n";
    text << "Accuracy: " << matrix.accuracy() << " (" << matrix.diagonalSum() << "/" << matrix.totalSum() << ")"
         << "\n";
    text << "Macro-precision: " << matrix.macroPrecision() << "\n"
         << "Macro-recall: " << matrix.macroRecall() << "\n"
         << "Macro-F1: " << matrix.macroF1() << "\n"
         << "Micro-F1:" << matrix.microF1() << "\n\n";
    for (std::size_t i = 0; i < matrix.classNames().size(); ++i) {
        ClassCounts counts = matrix.classCounts(i);
        text << "-- " << matrix.classNames()[i] << "\n"
             << "TP:" << counts.tp << " FP:" << counts.fp << " FN:" << counts.fn << " TN:" << counts.tn << "\n"
             << "Precision: " << counts.precision() << "\n"
             << "Recall: " << counts.recall() << "\n"
             << "F1: " << ClassCounts::f1(counts) << "\n\n";
    }
    return text.str();
}

void writeReports(const ToolContext& context, const Corpus& corpus, const std::vector<CutoffResult>& results,
                  CrossValidation* validation) {
    // An empty path means the flag was not given; ToolConfig fills these paths only when their
    // flags are set.
    if (!context.config.reportFile.empty()) writeSummary(context, corpus, results);
    if (!context.config.reportPerClassFile.empty()) writePerClass(context, corpus, results, validation);
    if (!context.config.confusionMatrixFile.empty()) writeConfusionMatrices(context, results);
}

void writeFitReport(const ToolContext& context, double unseen, const CutoffResult& best, const Corpus& corpus,
                    CrossValidation& validation, double lower, double upper) {
    // The fit row shares the per-class file's path but has its own columns, and unlike the writers
    // of writeReports it prints no line to context.out.
    const std::string& path = context.config.reportPerClassFile;
    if (path.empty()) return;
    uint64_t unique = 0;
    uint64_t total = 0;
    // Figures are summed over every class by corpus index, so a feature present in two classes
    // counts twice in unique.
    for (std::size_t c = 0; c < corpus.classes().size(); ++c) {
        const ClassFeatures features = validation.classFeatures(c);
        unique += features.unique;
        total += features.total;
    }

    std::ostringstream text;
    if (wantsHeader(context, path)) {
        text << "corpus;docs;unique_features;total_features;mean_text_coverage;unseen;lower;upper;tp;fp;fn;tn;\n";
    }
    const ConfusionMatrix& matrix = best.matrix;
    // One row per call, taken from the best cutoff's matrix; unseen, lower and upper are written
    // as they are passed in.
    text << csvField(context.corpusName) << ";" << corpus.documentCount() << ";" << unique << ";" << total << ";"
         << best.meanTextCoverage << ";" << unseen << ";" << lower << "; " << upper << ";" << matrix.truePositives()
         << ";" << matrix.falsePositives() << ";" << matrix.falseNegatives() << ";" << matrix.trueNegatives() << ";"
         << "\n";
    saveText(context, path, text.str(), context.config.append);
}

}  // namespace classifier
}  // namespace borvane
