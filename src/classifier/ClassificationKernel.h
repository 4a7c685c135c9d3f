#pragma once

#include <cstdint>
#include <vector>

#include "classifier/storage/ClassInfo.h"

namespace borvane {
namespace classifier {

// The classification formula: a smoothed, class-size-weighted score per class
// over the known features of a text, normalised by the length of the text and
// turned into probabilities by a softmax whose temperature grows with the
// number of classes.
//
// ClassifierImpl::classifyTokens reads each feature's class counts from its
// lanes; the corpus tool's cross-validation reads them from a count table of
// its own. Both go through this one implementation, so both give the same
// bits for the same counts in the same feature order.
//
// Use: reset() with the class totals; then for each text begin(), one
// featureValues() and addValues() (or addLogTerms() with the logarithms that
// toLogTerms() made of the values) per known feature, in the text's own
// feature order (the scores are sums in that order), and finish(). A feature
// the classifier does not know adds nothing. One object belongs to one
// thread; reading the weights (featureValues and the log terms) may be
// shared while nothing changes them.
class ClassificationKernel {
public:
    // The exponent of a class's weighted count.
    static constexpr double COUNT_EXPONENT = 0.05;
    // Added to the weighted count of the other classes: a feature that only
    // one class knows is divided by this instead of by 0.
    static constexpr double OTHER_CLASSES_OFFSET = 0.6;
    // The softmax multiplies score differences by this per class.
    static constexpr double SOFTMAX_FACTOR_PER_CLASS = 1.4;

    ClassificationKernel() = default;
    // A copy has the same weights and a text of its own, so that threads can
    // classify with copies of one kernel.
    ClassificationKernel(const ClassificationKernel& other);
    ClassificationKernel& operator=(const ClassificationKernel& other);

    // Prepares the class weights from the total count of each class. There
    // must be at least one class.
    void reset(const std::vector<storage::ClassInfo>& classes, double alpha);
    void reset(const uint32_t* totals, uint16_t classes, double alpha);

    uint16_t classes() const { return _classes; }

    // The per-class values of a feature that classesWithFeature (above 0)
    // classes know, with its count in each class and their sum: values has
    // a slot per class. Returns the sum of the values.
    double featureValues(const uint32_t* counts, uint16_t classesWithFeature, uint64_t total, double* values) const;
    // The natural logarithm of each value; in place is allowed. These depend
    // only on the class counts, so a caller may keep them for every text
    // that holds the feature.
    void toLogTerms(const double* values, double* logTerms) const;
    // The logarithms of the values every class would have without the
    // feature, for a feature that classesWithFeature classes know with
    // these counts summing to total. They depend on nothing else, so a
    // caller may keep them for every feature of the same two numbers.
    void absentLogTerms(uint16_t classesWithFeature, uint64_t total, double* logTerms) const;
    // The logarithms of a feature's values (as toLogTerms of
    // featureValues), taking those of the classes without it from
    // absentLogTerms of the same two numbers.
    void featureLogTerms(const uint32_t* counts, uint16_t classesWithFeature, uint64_t total,
                         const double* absentLogTerms, double* logTerms) const;

    // Starts a text.
    void begin();
    // Adds a known feature that occurs count times in the text.
    void addValues(double* values, uint32_t count);
    void addLogTerms(const double* logTerms, uint32_t count) {
        const double k = count;
        double* const __restrict s = _s;
        const double* const __restrict terms = logTerms;
        for (uint16_t i = 0; i < _classes; ++i) s[i] += terms[i] * k;
        // k squared is added once for every class, so that the norm divides
        // the scores by the text's length times the square root of the
        // number of classes, against which the softmax factor was chosen.
        // While every figure is a whole number below 2^53 the sum is exact,
        // so one addition of classes times k squared gives the same bits as
        // adding k squared once per class.
        const double squares = k * k * _classes;
        if (count < EXACT_COUNT && _sumSquares + squares < EXACT_SUM) {
            _sumSquares += squares;
        } else {
            for (uint16_t i = 0; i < _classes; ++i) _sumSquares += k * k;
        }
    }
    // The probability of every class for the text begun last, in class
    // order. Every class gets 1 / classes when no known feature was added.
    void finish(double* probabilities);

private:
    // Counts below 2^20 square to below 2^40 and times at most 65535 classes
    // to below 2^56; sums below 2^52 are exact whole numbers.
    static constexpr uint32_t EXACT_COUNT = uint32_t(1) << 20;
    static constexpr double EXACT_SUM = 4503599627370496.0;

    // How much a feature weighs that classesWithFeature classes know.
    double weightOf(uint16_t classesWithFeature) const;
    // The value of class i for a feature of weight w that the class holds
    // count times, out of total in all classes; with two classes, and with
    // one or more than two.
    double classValue(uint16_t i, uint32_t count, double w, double total) const;
    double twoClassValue(uint16_t i, uint32_t count) const;
    double manyClassValue(uint16_t i, uint32_t count, double w, double total) const;
    template <class TotalOf>
    void weigh(uint16_t classes, double alpha, TotalOf totalOf);
    // Points the per-class arrays into _work.
    void bind();

    uint16_t _classes = 0;
    double _alpha = 0.0;
    // A class without the feature raises alpha alone to the power; that is
    // the same for every such class and feature.
    double _absentPower = 0.0;
    // Per class: the weight of its own count (A), of the other classes'
    // count (D), the score (s) and scratch for the softmax (e).
    std::vector<double> _work;
    double* _A = nullptr;
    double* _D = nullptr;
    double* _s = nullptr;
    double* _e = nullptr;
    double _sumSquares = 0.0;
};

}  // namespace classifier
}  // namespace borvane
