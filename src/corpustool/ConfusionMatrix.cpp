/*
 * Computes per-class and pooled classification measures from a sparse confusion matrix. add finds
 * both class indexes by binary search over the name-sorted _byName, bumps one cell in a hash map
 * keyed by reference * n + predicted, and updates the row, column, diagonal and total sums.
 * Because of those sums, countsAt derives a class's tp, fn, fp and tn from one cell lookup. The
 * macro measures average per-class values; the micro F1 pools the counts. toString rebuilds the
 * dense table from the sparse cells in sorted order.
 */
#include "corpustool/ConfusionMatrix.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "corpustool/CsvField.h"
#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {
namespace {

// Returns 0 for an empty denominator, unlike quotientOrNaN; precision, recall, F1, accuracy and
// the macro averages all rely on this.
double ratio(double numerator, double denominator) { return denominator == 0.0 ? 0.0 : numerator / denominator; }

}  // namespace

double quotientOrNaN(double numerator, double denominator) {
    // The quiet NaN of the runtime, so that every build writes it alike (a
    // computed 0/0 may carry a sign).
    return denominator == 0.0 ? std::numeric_limits<double>::quiet_NaN() : numerator / denominator;
}

double ClassCounts::precision() const { return ratio(tp, static_cast<double>(tp) + fp); }

double ClassCounts::recall() const { return ratio(tp, static_cast<double>(tp) + fn); }

double ClassCounts::f1(const ClassCounts& counts) {
    double p = counts.precision();
    double r = counts.recall();
    return ratio(2.0 * p * r, p + r);
}

ConfusionMatrix::ConfusionMatrix(std::vector<std::string> classNames)
    : _classNames(std::move(classNames)),
      _byName(_classNames.size()),
      _rowSums(_classNames.size(), 0),
      _columnSums(_classNames.size(), 0) {
    // _byName starts as 0..n-1 and is then sorted by name; stable_sort keeps equal names in index
    // order, so the lowest index of a repeated name is found first.
    for (std::size_t i = 0; i < _byName.size(); ++i) _byName[i] = static_cast<uint32_t>(i);
    std::stable_sort(_byName.begin(), _byName.end(),
                     [this](uint32_t a, uint32_t b) { return _classNames[a] < _classNames[b]; });
}

std::size_t ConfusionMatrix::indexOf(const std::string& className) const {
    auto nameLess = [this](uint32_t index, const std::string& name) { return _classNames[index] < name; };
    auto found = std::lower_bound(_byName.begin(), _byName.end(), className, nameLess);
    // lower_bound yields the first index whose name is not less than className; the equality test
    // rejects a larger neighbour. After a failed assertion, 0 is returned.
    if (found != _byName.end() && _classNames[*found] == className) return *found;
    ASSERT_DESC(false, "Encountered a non existing class in confusion matrix.");
    return 0;
}

void ConfusionMatrix::add(const std::string& reference, const std::string& predicted) {
    // Both indexes are looked up before any count changes, so a bad name changes nothing while the
    // assertion is handled.
    std::size_t p = indexOf(predicted);
    std::size_t r = indexOf(reference);
    ++_cells[cellKey(r, p)];
    ++_rowSums[r];
    ++_columnSums[p];
    if (r == p) ++_diagonalSum;
    ++_totalSum;
}

uint32_t ConfusionMatrix::count(std::size_t reference, std::size_t predicted) const {
    auto found = _cells.find(cellKey(reference, predicted));
    return found == _cells.end() ? 0 : found->second;
}

ClassCounts ConfusionMatrix::classCounts(const std::string& className) const { return classCounts(indexOf(className)); }

ClassCounts ConfusionMatrix::classCounts(std::size_t index) const { return countsAt(index, totalSum()); }

// fn and fp are the class's row and column sums minus its diagonal cell, and tn is what remains of
// the total. With total 10, row 4, column 3 and cell 2, the result is tp 2, fn 2, fp 1, tn 5.
ClassCounts ConfusionMatrix::countsAt(std::size_t index, uint32_t total) const {
    ClassCounts c;
    c.tp = count(index, index);
    c.fn = rowSum(index) - c.tp;
    c.fp = columnSum(index) - c.tp;
    c.tn = total - c.tp - c.fn - c.fp;
    return c;
}

double ConfusionMatrix::accuracy() const { return ratio(diagonalSum(), totalSum()); }

double ConfusionMatrix::macroPrecision() const {
    double sum = 0.0;
    uint32_t total = totalSum();
    // The total is read once and passed to every class; each class contributes equally to the
    // mean, whatever its size.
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
    if (_classNames.empty()) return 0.0;
    // Each counted pair lies in exactly one row and one column, so the pooled fp and fn both equal
    // totalSum - diagonalSum. P and R are then both diagonalSum / totalSum, and the result equals
    // the accuracy, except that it is NaN when nothing was counted or nothing was right.
    double tp = truePositives();
    double p = quotientOrNaN(tp, tp + falsePositives());
    double r = quotientOrNaN(tp, tp + falseNegatives());
    return quotientOrNaN(2.0 * p * r, p + r);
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
    std::vector<std::string> fields;
    fields.reserve(_classNames.size());
    for (const std::string& name : _classNames) {
        // Each name is quoted once; the stored fields are reused as the row labels below.
        fields.push_back(csvField(name));
        text += ';';
        text += fields.back();
    }
    text += '\n';
    // The cells by predicted class, then reference class: the order of the
    // rows and their columns.
    std::vector<std::pair<uint64_t, uint32_t>> cells;
    cells.reserve(_cells.size());
    const std::size_t n = _classNames.size();
    // Each cell is re-keyed from reference * n + predicted to predicted * n + reference, so
    // sorting puts the cells in printed row order. For n = 3, reference 1 and predicted 2: key 5
    // becomes 7.
    for (const auto& cell : _cells) cells.emplace_back((cell.first % n) * n + cell.first / n, cell.second);
    std::sort(cells.begin(), cells.end());
    auto next = cells.begin();
    // Rows are the predicted classes, columns the reference classes.
    for (std::size_t predicted = 0; predicted < n; ++predicted) {
        text += fields[predicted];
        for (std::size_t reference = 0; reference < n; ++reference) {
            text += ';';
            // The loops visit positions in the same order as the sorted cells, so one cursor
            // consumes them; a position with no stored cell prints 0.
            if (next != cells.end() && next->first == predicted * n + reference) {
                text += std::to_string(next->second);
                ++next;
            } else {
                text += '0';
            }
        }
        text += '\n';
    }
    return text;
}

}  // namespace classifier
}  // namespace borvane
