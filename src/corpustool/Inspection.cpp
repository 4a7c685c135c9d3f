// Looking into what a classifier learned: the most telling keywords of each
// class and the frequencies of its feature counts.
#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/Classification.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/KeywordCollector.h"
#include "classifier/storage/FeatureIterator.h"
#include "corpustool/Build.h"
#include "corpustool/ConfusionMatrix.h"
#include "corpustool/CsvField.h"
#include "corpustool/DirCorpus.h"
#include "corpustool/Operations.h"
#include "corpustool/Reports.h"
#include "corpustool/TestCallback.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "foundation/util/Path.h"

namespace borvane {
namespace classifier {
namespace {

// Passed to the KeywordCollector with the keyword threshold; every keyword it yields goes into the
// per-class report, though only PRINTED_KEYWORDS per class are printed.
constexpr uint64_t MAX_KEYWORDS = 1000000;
constexpr std::size_t PRINTED_KEYWORDS = 100;

}  // namespace

void listKeywords(const ToolContext& context) {
    const ToolConfig& config = context.config;
    std::ostream& out = context.out;
    out << "Training..." << "\n" << std::flush;
    TestCallbackFactory callbacks;
    ClassifierImpl classifier(&callbacks, config.featureExtractorVersion, config.smoothing);
    trainFrom(context, classifier, context.dir);

    // Every feature once, with its count summed over all classes.
    TokenCounts all = freshTokenCounts();
    // The iterator yields one (feature, class) cell at a time, so a feature held by several
    // classes adds to one entry several times.
    for (auto row = storage::FeatureIterator::first(classifier.featureSet()); !row.atEnd(); ++row) {
        all[std::string(row.feature())] += row.count();
    }
    uint32_t allTotal = 0;
    for (const auto& entry : all) allTotal += entry.second;

    out << "Finding top features..." << "\n" << std::flush;
    const std::vector<ClassInformation> information = classifier.getInformation();
    KeywordCollector keywords(MAX_KEYWORDS, config.keywordThreshold);
    Classification scratch;
    scratch.textCoverage = -1.0;
    // Classifying the merged counts offers each feature of the classifier to the keyword collector
    // once.
    classifier.classifyTokens(all, scratch, keywords);

    out << "Introspection for " << context.corpusName << "\n"
        << "All classes merged: " << "\n"
        << "Unique features: " << static_cast<uint64_t>(all.size()) << "\n"
        << "Total features: " << allTotal << "\n\n";
    std::ostringstream report;
    for (const ClassInformation& record : information) {
        const double unique = static_cast<double>(record.uniqueFeatures);
        const double total = record.totalCount;
        out << record.className << "\n"
            << "Unique features:     " << unique << "\n"
            << "Total features:      " << total << "\n"
            << "Average per feature: " << quotientOrNaN(total, unique) << "\n\n";
        // One row per class: corpus name, class name, unique features and total count; the blank
        // line written after the loop separates these rows from the keyword rows.
        report << csvField(context.corpusName) << ";" << csvField(record.className) << ";" << unique << ";" << total
               << "\n";
    }
    report << "\n";

    // The heap yields keywords of all classes mixed; grouping them by class name lets each class
    // be sorted and printed on its own.
    std::map<std::string, std::vector<Keyword>> byClass;
    while (!keywords.empty()) {
        byClass[keywords.top().className].push_back(keywords.top());
        keywords.pop();
    }
    // Most probable first. The heap leaves keywords of equal probability in
    // the order the features were offered, which follows the hashing of the
    // feature map and so differs between the 32-bit and the 64-bit program;
    // ordering them by their bytes gives every build the same list.
    for (auto& entry : byClass) {
        std::sort(entry.second.begin(), entry.second.end(), [](const Keyword& a, const Keyword& b) {
            return a.probability != b.probability ? a.probability > b.probability : a.text() < b.text();
        });
    }
    // Walks the classifier's own class list rather than byClass, so a class without keywords still
    // gets its heading and blank line.
    for (const ClassInformation& record : information) {
        out << "- " << record.className << "\n";
        auto found = byClass.find(record.className);
        if (found != byClass.end()) {
            const std::vector<Keyword>& list = found->second;
            std::size_t i = 0;
            for (auto keyword = list.begin(); keyword != list.end(); ++keyword, ++i) {
                const std::string_view token = keyword->text();
                // Every keyword of the class reaches the report below, whether or not it is among
                // those printed.
                if (i < PRINTED_KEYWORDS) {
                    out << token << " p:" << keyword->probability << " count: " << keyword->count << "\n";
                }
                // Such tokens would break the file's fields.
                if (token.find(';') == std::string_view::npos && token.find('"') == std::string_view::npos) {
                    report << csvField(record.className) << ";" << csvField(token) << ";" << keyword->probability
                           << ";" << keyword->count << "\n";
                }
            }
        }
        out << "\n";
    }
    out << std::flush;

    // The plain report file gets an empty text; only the per-class file carries the rows gathered
    // above.
    if (!config.reportFile.empty()) saveText(context, config.reportFile, std::string(), config.append);
    if (!config.reportPerClassFile.empty()) saveText(context, config.reportPerClassFile, report.str(), config.append);
}

void writeFrequencyHistogram(const ToolContext& context) {
    const ToolConfig& config = context.config;
    context.out << "Reading documents ..." << std::flush;
    DirCorpus corpus(context.out, context.loadFile, context.fileFinder, context.dir, config.filter);
    TestCallbackFactory callbacks;
    ClassifierImpl classifier(&callbacks, config.featureExtractorVersion, config.smoothing);
    trainFromCorpus(context, classifier, corpus);

    // Per class name: how many of its features have each count.
    const storage::FeatureSet& features = classifier.featureSet();
    // Class name to count to the number of the class's features with that count; std::map writes
    // both levels in ascending order.
    std::map<std::string, std::map<uint32_t, uint32_t>> histogram;
    for (auto row = storage::FeatureIterator::first(features); !row.atEnd(); ++row) {
        // Example: a class whose features have counts 1, 1 and 3 ends with {1: 2, 3: 1}.
        ++histogram[features.classes()[row.classIndex()].name][row.count()];
    }

    std::ostringstream text;
    text << "class_name;frequency;frequency_of_frequency;\n";
    for (const auto& perClass : histogram) {
        for (const auto& frequency : perClass.second) {
            text << csvField(perClass.first) << ";" << frequency.first << ";" << frequency.second << "\n";
        }
        // A blank line closes each class's block of rows.
        text << "\n";
    }
    // Always written as dir/corpusName_histogram.csv and replaced rather than appended to,
    // whatever config.append says.
    saveText(context, context.dir + util::PATH_SEPARATOR + context.corpusName + "_histogram.csv", text.str(), false);
}

}  // namespace classifier
}  // namespace borvane
