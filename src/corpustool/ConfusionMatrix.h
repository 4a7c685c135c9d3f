#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace borvane {
namespace classifier {

// numerator / denominator, or NaN when the denominator is 0: a figure
// without a denominator is not a number, and must never read as a measured
// 0 (the stream writes it "nan").
double quotientOrNaN(double numerator, double denominator);

// The four counts of one class against all others.
struct ClassCounts {
    uint32_t tp = 0;
    uint32_t fn = 0;
    uint32_t fp = 0;
    uint32_t tn = 0;

    // tp / (tp + fp), 0 when nothing was predicted as the class.
    double precision() const;
    // tp / (tp + fn), 0 when the class had no document.
    double recall() const;
    // Harmonic mean of precision and recall, 0 when both are 0.
    static double f1(const ClassCounts& counts);
};

// Counts reference class against predicted class for a fixed list of
// classes (the position of a name is its index). Naming a class that is not
// in the list is a programming error: the assertion handler ends the
// process. The per-class and macro measures and the accuracy take 0 for an
// empty denominator; the micro F1 does not (see microF1).
//
// Only the cells that are not 0 are kept, beside the sums of every row and
// column: memory and time grow with the counted documents and the number of
// classes, never with its square (a classifier may have 65535 classes).
// Names are found by binary search. Copyable; no lock.
class ConfusionMatrix {
public:
    ConfusionMatrix() = default;
    explicit ConfusionMatrix(std::vector<std::string> classNames);

    void add(const std::string& reference, const std::string& predicted);

    const std::vector<std::string>& classNames() const { return _classNames; }
    uint32_t count(std::size_t reference, std::size_t predicted) const;

    ClassCounts classCounts(const std::string& className) const;
    ClassCounts classCounts(std::size_t index) const;
    uint32_t rowSum(std::size_t reference) const { return _rowSums[reference]; }
    uint32_t columnSum(std::size_t predicted) const { return _columnSums[predicted]; }
    uint32_t diagonalSum() const { return _diagonalSum; }
    uint32_t totalSum() const { return _totalSum; }

    double accuracy() const;
    double macroPrecision() const;
    double macroRecall() const;
    double macroF1() const;
    // 0 without classes. Otherwise from the pooled counts, P = tp / (tp +
    // fp) and R = tp / (tp + fn), 2PR / (P + R), with no zero guard: NaN
    // when nothing was counted as predicted (every document skipped), or P
    // + R is 0.
    double microF1() const;

    double truePositives() const;
    double falsePositives() const;
    double falseNegatives() const;
    double trueNegatives() const;

    // Header line ";name..." then one line per predicted class with the
    // counts of every reference class; empty without classes. Names that
    // would break the semicolon-separated rows are quoted (csvField).
    std::string toString() const;

private:
    std::size_t indexOf(const std::string& className) const;
    ClassCounts countsAt(std::size_t index, uint32_t total) const;
    uint64_t cellKey(std::size_t reference, std::size_t predicted) const {
        return static_cast<uint64_t>(reference) * _classNames.size() + predicted;
    }

    std::vector<std::string> _classNames;
    // The class indexes in name order (the first index first among equal
    // names), for finding a name.
    std::vector<uint32_t> _byName;
    // The cells that are not 0, by cellKey.
    std::unordered_map<uint64_t, uint32_t> _cells;
    std::vector<uint32_t> _rowSums;
    std::vector<uint32_t> _columnSums;
    uint32_t _diagonalSum = 0;
    uint32_t _totalSum = 0;
};

}  // namespace classifier
}  // namespace borvane
