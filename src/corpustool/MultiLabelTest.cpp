/*
 * Runs a ten-rotation cross-validation of a classifier on documents that carry several labels
 * each. The index is read once, and each text is cut into features once; each rotation then trains
 * a fresh classifier on the documents outside its fold, under each of their labels. For each
 * document of the fold, its classes are ranked by probability, and the top ones are counted
 * against its labels in one confusion matrix shared by all rotations. The totals are printed at
 * the end.
 */
#include "corpustool/MultiLabelTest.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "classifier/ClassifierImpl.h"
#include "classifier/FeatureExtractor.h"
#include "corpustool/ConfusionMatrix.h"
#include "corpustool/Operations.h"
#include "corpustool/TestCallback.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/util/Path.h"

namespace borvane {
namespace classifier {
namespace {

// The multi-label test always uses these, whatever the command line says.
constexpr uint32_t FEATURE_EXTRACTOR_VERSION = 5;
constexpr double SMOOTHING = 0.85;
constexpr std::size_t ROTATIONS = 10;

// Splits text at separator; a separator at the very end starts no further
// part, so an empty text has no part.
std::vector<std::string> split(const std::string& text, char separator) {
    // Example: "a,,b," gives "a", "" and "b"; the final separator moves start to the text's end
    // and stops the loop.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

MultiLabelIndex readMultiLabelIndex(io::filesystem::LoadFile& loadFile, const std::string& folder) {
    std::vector<char> bytes = loadFile.load(folder + util::PATH_SEPARATOR + "index.txt", 0);
    MultiLabelIndex index;
    for (const std::string& line : split(std::string(bytes.begin(), bytes.end()), '\n')) {
        std::vector<std::string> tokens = split(line, ' ');
        // An empty line has no token; the empty one added makes tokens[0] exist, so the loader is
        // asked for the folder path itself.
        if (tokens.empty()) tokens.emplace_back();
        std::vector<char> text = loadFile.load(folder + util::PATH_SEPARATOR + tokens[0], 0);
        index.texts.emplace_back(text.begin(), text.end());
        // The labels may include empty strings, for doubled blanks, and repeats; both are kept as
        // read.
        std::vector<std::string> labels(tokens.begin() + 1, tokens.end());
        for (const std::string& label : labels) {
            // The linear search keeps allLabels in first-appearance order, which is also the class
            // order given to the confusion matrix.
            if (std::find(index.allLabels.begin(), index.allLabels.end(), label) == index.allLabels.end()) {
                index.allLabels.push_back(label);
            }
        }
        index.labels.push_back(std::move(labels));
    }
    return index;
}

std::vector<std::string> keysByValueDescending(const std::map<std::string, double>& values) {
    std::vector<std::pair<std::string, double>> entries(values.begin(), values.end());
    // Example: {a: 0.2, b: 0.5, c: 0.2} gives b, a, c; a and c keep their name order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (auto& entry : entries) keys.push_back(std::move(entry.first));
    return keys;
}

void countRanking(ConfusionMatrix& matrix, const std::vector<std::string>& labels,
                  const std::vector<std::string>& ranking) {
    // A label repeated on one line, or one that no training document had,
    // can leave fewer ranked classes than labels.
    const std::size_t ranked = std::min(labels.size(), ranking.size());
    // Example: labels {x, y} and ranking {y, z, x}: y is a label and counts as (y, y); z is not
    // and counts as (x, z); x, ranked third, is not looked at.
    for (std::size_t m = 0; m < ranked; ++m) {
        const std::string& predicted = ranking[m];
        if (std::find(labels.begin(), labels.end(), predicted) != labels.end()) {
            matrix.add(predicted, predicted);
        } else {
            matrix.add(labels.front(), predicted);
        }
    }
}

void multiLabelTest(const std::string& folder) {
    io::filesystem::LoadFileImpl loadFile;
    const MultiLabelIndex index = readMultiLabelIndex(loadFile, folder);
    const std::size_t documents = index.texts.size();
    // Ten rotations need at least one document to test in each.
    if (documents < ROTATIONS) {
        throw MultiLabelException("The multi-label index '" + folder + util::PATH_SEPARATOR + "index.txt' lists " +
                                  std::to_string(documents) + " documents; at least " + std::to_string(ROTATIONS) +
                                  " are needed to test in " + std::to_string(ROTATIONS) + " rotations.");
    }
    // Rotation r tests the documents with i / fold == r. With 25 documents, fold is 2, so
    // documents 20 to 24 give 10 to 12, match no rotation, and are trained on in every rotation
    // but never tested.
    const std::size_t fold = documents / ROTATIONS;

    // Every document trains in nine rotations: cut each into features once.
    std::unique_ptr<FeatureExtractor> extractor = createFeatureExtractor(FEATURE_EXTRACTOR_VERSION);
    std::vector<TokenCounts> features(documents);
    for (std::size_t i = 0; i < documents; ++i) extractor->extract(index.texts[i], features[i]);

    ConfusionMatrix matrix(index.allLabels);
    TestCallbackFactory callbacks;
    for (std::size_t rotation = 0; rotation < ROTATIONS; ++rotation) {
        ClassifierImpl classifier(&callbacks, FEATURE_EXTRACTOR_VERSION, SMOOTHING);
        for (std::size_t i = 0; i < documents; ++i) {
            if (i / fold == rotation) continue;
            // A document trains each of its labels with the same counts; a class is created the
            // first time one of its labels appears in this rotation.
            for (const std::string& label : index.labels[i]) {
                if (!classifier.classExists(label)) classifier.addClass(label);
                classifier.trainTokens(label, features[i]);
            }
        }
        classifier.compact();
        for (std::size_t i = 0; i < documents; ++i) {
            if (i / fold != rotation) continue;
            // The test classifies the raw text, not the cached features, so extraction runs again
            // for each tested document.
            Classification classification = classifier.classify(index.texts[i]);
            countRanking(matrix, index.labels[i], keysByValueDescending(classification.getProbabilities()));
        }
    }

    std::cout << "TP:" << matrix.truePositives() << " FP:" << matrix.falsePositives()
              << " FN:" << matrix.falseNegatives() << " TN:" << matrix.trueNegatives() << "\n"
              << "Accuracy       : " << matrix.accuracy() << "\n"
              << "Macro precision: " << matrix.macroPrecision() << "\n"
              << "Macro recall   : " << matrix.macroRecall() << "\n"
              << "Macro f1       : " << matrix.macroF1() << "\n"
              << "Micro f1       : " << matrix.microF1() << "\n"
              << std::flush;
}

}  // namespace classifier
}  // namespace borvane
