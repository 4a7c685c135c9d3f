/*
 * Turns class totals into per-class weights and feature counts into class probabilities. weigh
 * fills one buffer with five arrays of one slot per class (N, A, D, s, e in that order), and bind
 * points the member pointers into it, so every copy must rebind rather than copy pointers. For
 * each text, begin clears the scores, addValues or addLogTerms add each feature's log terms times
 * its count together with its squared count, and finish scales the scores by the root of that sum
 * and applies a softmax.
 */
#include "classifier/ClassificationKernel.h"

#include <cmath>
#include <limits>

namespace borvane {
namespace classifier {

// Rebinding makes the copy's pointers address its own _work; copied pointers would still point
// into other's buffer.
ClassificationKernel::ClassificationKernel(const ClassificationKernel& other)
    : _classes(other._classes),
      _alpha(other._alpha),
      _absentPower(other._absentPower),
      _work(other._work),
      _sumSquares(other._sumSquares) {
    bind();
}

ClassificationKernel& ClassificationKernel::operator=(const ClassificationKernel& other) {
    _classes = other._classes;
    _alpha = other._alpha;
    _absentPower = other._absentPower;
    _work = other._work;
    _sumSquares = other._sumSquares;
    bind();
    return *this;
}

// Offsets 0, C, 2C, 3C and 4C; _work must hold 5 * C doubles, as weigh makes it.
void ClassificationKernel::bind() {
    const std::size_t C = _classes;
    double* const N = _work.data();
    _A = N + C;
    _D = _A + C;
    _s = _D + C;
    _e = _s + C;
}

void ClassificationKernel::reset(const std::vector<storage::ClassInfo>& classes, double alpha) {
    weigh(static_cast<uint16_t>(classes.size()), alpha, [&classes](uint16_t i) { return classes[i]._count; });
}

void ClassificationKernel::reset(const uint32_t* totals, uint16_t classes, double alpha) {
    weigh(classes, alpha, [totals](uint16_t i) { return totals[i]; });
}

template <class TotalOf>
void ClassificationKernel::weigh(uint16_t classes, double alpha, TotalOf totalOf) {
    _classes = classes;
    _alpha = alpha;
    // Kept because a class without the feature gets alpha^0.05 for every feature, saving one pow
    // per such class.
    _absentPower = std::pow(alpha, COUNT_EXPONENT);
    const uint16_t C = classes;
    // assign zeroes every array, the scores included, before bind points into the new storage.
    _work.assign(5 * static_cast<std::size_t>(C), 0.0);
    bind();
    double* const N = _work.data();

    // Small classes and classes beside large ones weigh more.
    double maxN = 0.0;
    double sumN = 0.0;
    for (uint16_t i = 0; i < C; ++i) {
        // Adding 1 keeps an empty class at N = 1, so A never divides by zero. Example: totals 9,
        // 0, 19 give N 10, 1, 20, maxN 20, sumN 31 and A = 2, 20, 1.
        N[i] = static_cast<double>(totalOf(i)) + 1.0;
        // The first class seeds the maximum.
        if (i == 0 || N[i] > maxN) maxN = N[i];
        sumN += N[i];
    }
    // B (the size of all other classes) goes to the softmax scratch until D
    // is made of it.
    double* const B = _e;
    double maxB = 0.0;
    for (uint16_t i = 0; i < C; ++i) {
        _A[i] = maxN / N[i];
        // Continuing the example: B = 31 - 10 + 1 = 22, 31 - 1 + 1 = 31 and 31 - 20 + 1 = 12, so
        // maxB is 31 and D is about 1.41, 1 and 2.58.
        B[i] = sumN - N[i] + 1.0;
        if (i == 0 || B[i] > maxB) maxB = B[i];
    }
    for (uint16_t i = 0; i < C; ++i) _D[i] = maxB / B[i];
}

// Example with four classes: a feature that one class knows weighs ln 4 + 1, about 2.39; one that
// all four know weighs 1.
double ClassificationKernel::weightOf(uint16_t classesWithFeature) const {
    // A feature that few classes know weighs more, once there are more than
    // two classes.
    return _classes > 2 ? std::log(static_cast<double>(_classes) / classesWithFeature) + 1.0 : 1.0;
}

double ClassificationKernel::twoClassValue(uint16_t i, uint32_t count) const { return _A[i] * count + _alpha; }

// With one class, total equals its count, so the divisor is 0.6 alone. A zero count gives
// alpha^0.05 exactly, which _absentPower already holds.
double ClassificationKernel::manyClassValue(uint16_t i, uint32_t count, double w, double total) const {
    const double ci = count;
    const double power = count == 0 ? _absentPower : std::pow((_A[i] * w) * ci + _alpha, COUNT_EXPONENT);
    return power / ((_D[i] * w) * (total - ci) + OTHER_CLASSES_OFFSET);
}

// A single class takes the many-class formula; only exactly two classes use the linear one.
double ClassificationKernel::classValue(uint16_t i, uint32_t count, double w, double total) const {
    return _classes == 2 ? twoClassValue(i, count) : manyClassValue(i, count, w, total);
}

double ClassificationKernel::featureValues(const uint32_t* counts, uint16_t classesWithFeature, uint64_t total,
                                           double* values) const {
    double sum = 0.0;
    if (_classes == 2) {
        for (uint16_t i = 0; i < 2; ++i) {
            values[i] = twoClassValue(i, counts[i]);
            sum += values[i];
        }
        return sum;
    }
    const double w = weightOf(classesWithFeature);
    const double T = total;
    for (uint16_t i = 0; i < _classes; ++i) {
        values[i] = manyClassValue(i, counts[i], w, T);
        sum += values[i];
    }
    return sum;
}

void ClassificationKernel::toLogTerms(const double* values, double* logTerms) const {
    for (uint16_t i = 0; i < _classes; ++i) logTerms[i] = std::log(values[i]);
}

void ClassificationKernel::absentLogTerms(uint16_t classesWithFeature, uint64_t total, double* logTerms) const {
    const double w = weightOf(classesWithFeature);
    const double T = total;
    for (uint16_t i = 0; i < _classes; ++i) logTerms[i] = std::log(classValue(i, 0, w, T));
}

// Zero counts reuse the absent terms, which absentLogTerms computed with this same w and total, so
// the result has the same bits as logging every classValue.
void ClassificationKernel::featureLogTerms(const uint32_t* counts, uint16_t classesWithFeature, uint64_t total,
                                           const double* absentLogTerms, double* logTerms) const {
    const double w = weightOf(classesWithFeature);
    const double T = total;
    for (uint16_t i = 0; i < _classes; ++i) {
        logTerms[i] = counts[i] == 0 ? absentLogTerms[i] : std::log(classValue(i, counts[i], w, T));
    }
}

// Must run before each text; otherwise the scores and the norm carry over from the previous one.
void ClassificationKernel::begin() {
    for (uint16_t i = 0; i < _classes; ++i) _s[i] = 0.0;
    _sumSquares = 0.0;
}

// The caller's values are replaced by their logarithms.
void ClassificationKernel::addValues(double* values, uint32_t count) {
    toLogTerms(values, values);
    addLogTerms(values, count);
}

void ClassificationKernel::finish(double* probabilities) {
    const uint16_t C = _classes;
    // With no feature added, the sum is 0 and every score stays 0, so every class gets exp(0) and
    // the same share.
    const double norm = _sumSquares > 0.0 ? 1.0 / std::sqrt(_sumSquares) : 1.0;
    // Subtracting the largest score makes each exponent at most 0, so exp cannot overflow and the
    // top class contributes exactly 1.
    double m = std::numeric_limits<double>::lowest();
    for (uint16_t i = 0; i < C; ++i) {
        _s[i] = norm * _s[i];
        if (_s[i] > m) m = _s[i];
    }
    const double classCount = C;
    // Example: three classes give a factor of 4.2, so a class scoring 0.5 below the top gets
    // exp(-2.1), about 0.12 of its weight.
    const double factor = classCount * SOFTMAX_FACTOR_PER_CLASS;
    double E = 0.0;
    for (uint16_t i = 0; i < C; ++i) {
        _e[i] = std::exp((_s[i] - m) * factor);
        E += _e[i];
    }
    for (uint16_t i = 0; i < C; ++i) probabilities[i] = E != 0.0 ? _e[i] / E : 1.0 / classCount;
}

}  // namespace classifier
}  // namespace borvane
