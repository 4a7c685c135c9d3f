#pragma once

#include <map>
#include <string>

namespace borvane {
namespace classifier {

// The result of classifying one text: the share of the text's distinct
// features that the classifier knows, and a probability per class. Names are
// ordered as unsigned bytes, a shorter name before its extensions. A
// classification adds or replaces the entries of the classifier's classes and
// leaves entries of other names as they were.
class Classification {
public:
    using Probabilities = std::map<std::string, double>;

    Classification() : textCoverage(0.0) {}

    const Probabilities& getProbabilities() const { return _probabilities; }
    void setProbability(const std::string& className, double probability) {
        _probabilities[className] = probability;
    }

    double textCoverage;

private:
    Probabilities _probabilities;
};

}  // namespace classifier
}  // namespace borvane
