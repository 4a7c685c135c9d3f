#include "corpustool/ConfusionMatrix.h"

#include <utility>

#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {
namespace {

double ratio(double numerator, double denominator) { return denominator == 0.0 ? 0.0 : numerator / denominator; }

}  // namespace

double ClassCounts::precision() const { return ratio(tp, static_cast<double>(tp) + fp); }

double ClassCounts::recall() const { return ratio(tp, static_cast<double>(tp) + fn); }

double ClassCounts::f1(const ClassCounts& counts) {
    double p = counts.precision();
    double r = counts.recall();
    return ratio(2.0 * p * r, p + r);
}

ConfusionMatrix::ConfusionMatrix(std::vector<std::string> classNames)
    : _classNames(std::move(classNames)),
      _counts(_classNames.size(), std::vector<uint32_t>(_classNames.size(), 0)) {}

std::size_t ConfusionMatrix::indexOf(const std::string& className) const {
    for (std::size_t i = 0; i < _classNames.size(); ++i) {
        if (_classNames[i] == className) return i;
    }
    ASSERT_DESC(false, "Encountered a non existing class in confusion matrix.");
    return 0;
}

void ConfusionMatrix::add(const std::string& reference, const std::string& predicted) {
    std::size_t p = indexOf(predicted);
    std::size_t r = indexOf(reference);
    ++_counts[r][p];
}

uint32_t ConfusionMatrix::rowSum(std::size_t reference) const {
    uint32_t sum = 0;
    for (uint32_t value : _counts[reference]) sum += value;
    return sum;
}

uint32_t ConfusionMatrix::columnSum(std::size_t predicted) const {
    uint32_t sum = 0;
    for (const auto& row : _counts) sum += row[predicted];
    return sum;
}

uint32_t ConfusionMatrix::diagonalSum() const {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < _counts.size(); ++i) sum += _counts[i][i];
    return sum;
}

uint32_t ConfusionMatrix::totalSum() const {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < _counts.size(); ++i) sum += rowSum(i);
    return sum;
}

ClassCounts ConfusionMatrix::classCounts(const std::string& className) const { return classCounts(indexOf(className)); }

ClassCounts ConfusionMatrix::classCounts(std::size_t index) const { return countsAt(index, totalSum()); }

ClassCounts ConfusionMatrix::countsAt(std::size_t index, uint32_t total) const {
    ClassCounts c;
    c.tp = _counts[index][index];
    c.fn = rowSum(index) - c.tp;
    c.fp = columnSum(index) - c.tp;
    c.tn = total - c.tp - c.fn - c.fp;
    return c;
}

double ConfusionMatrix::accuracy() const { return ratio(diagonalSum(), totalSum()); }

double ConfusionMatrix::macroPrecision() const {
    double sum = 0.0;
    uint32_t total = totalSum();
    for (std::size_t i = 0; i < _classNames.size(); ++i) sum += countsAt(i, total).precision();
    return ratio(sum, static_cast<double>(_classNames.size()));
}

double ConfusionMatrix::macroRecall() const {
    double sum = 0.0;
    uint32_t total = totalSum();
    for (std::size_t i = 0; i < _classNames.size(); ++i) sum += countsAt(i, total).recall();
    return ratio(sum, static_cast<double>(_classNames.size()));
}

double ConfusionMatrix::macroF1() const {
    double sum = 0.0;
    uint32_t total = totalSum();
    for (std::size_t i = 0; i < _classNames.size(); ++i) sum += ClassCounts::f1(countsAt(i, total));
    return ratio(sum, static_cast<double>(_classNames.size()));
}

double ConfusionMatrix::microF1() const {
    // Without predictions the pooled precision is 0/0; it counts as 0 like
    // every per-class measure does.
    double tp = truePositives();
    double p = ratio(tp, tp + falsePositives());
    double r = ratio(tp, tp + falseNegatives());
    return ratio(2.0 * p * r, p + r);
}

double ConfusionMatrix::truePositives() const {
    double sum = 0.0;
    uint32_t total = totalSum();
    for (std::size_t i = 0; i < _classNames.size(); ++i) sum += countsAt(i, total).tp;
    return sum;
}

double ConfusionMatrix::falsePositives() const {
    double sum = 0.0;
    uint32_t total = totalSum();
    for (std::size_t i = 0; i < _classNames.size(); ++i) sum += countsAt(i, total).fp;
    return sum;
}

double ConfusionMatrix::falseNegatives() const {
    double sum = 0.0;
    uint32_t total = totalSum();
    for (std::size_t i = 0; i < _classNames.size(); ++i) sum += countsAt(i, total).fn;
    return sum;
}

double ConfusionMatrix::trueNegatives() const {
    double sum = 0.0;
    uint32_t total = totalSum();
    for (std::size_t i = 0; i < _classNames.size(); ++i) sum += countsAt(i, total).tn;
    return sum;
}

std::string ConfusionMatrix::toString() const {
    std::string text;
    if (_classNames.empty()) return text;
    for (const std::string& name : _classNames) {
        text += ';';
        text += name;
    }
    text += '\n';
    // Rows are the predicted classes, columns the reference classes.
    for (std::size_t predicted = 0; predicted < _classNames.size(); ++predicted) {
        text += _classNames[predicted];
        for (std::size_t reference = 0; reference < _classNames.size(); ++reference) {
            text += ';';
            text += std::to_string(_counts[reference][predicted]);
        }
        text += '\n';
    }
    return text;
}

}  // namespace classifier
}  // namespace borvane
