#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {
namespace storage {

// What a lane knows of one feature: the count of every class (indexed by
// class index), how many classes have it and their total. The caller sizes
// it to the number of classes once and reuses it for every lookup.
class FeatureParameters {
public:
    explicit FeatureParameters(std::size_t classes = 0)
        : _featurePtr(nullptr), _parameters(classes), _classes(0), _total(0) {}

    void resize(std::size_t classes) { _parameters.assign(classes, 0); }

    // Forgets the last feature; the number of slots stays.
    void reset() {
        _featurePtr = nullptr;
        std::fill(_parameters.begin(), _parameters.end(), 0u);
        _classes = 0;
        _total = 0;
    }

    void setFeaturePtr(const char* row) { _featurePtr = row; }

    // Records one row of the feature; every class at most once.
    void set(uint16_t classIndex, uint32_t count) {
        ASSERT_AS(classIndex < _parameters.size(), "parameter.classIndex() < _parameters.size()",
                  "The parameter accessor array is to short");
        ASSERT_AS(_parameters[classIndex] == 0, "_parameters[parameter.classIndex()] == 0",
                  "Overwriting a parameter accessor count");
        _parameters[classIndex] = count;
        ++_classes;
        _total += count;
    }

    // The first row of the feature in the lane (its bytes are the stored
    // feature), null when the lane does not have it. Valid until the lane
    // changes.
    const char* featurePtr() const { return _featurePtr; }
    uint32_t count(std::size_t classIndex) const { return _parameters[classIndex]; }
    const std::vector<uint32_t>& counts() const { return _parameters; }
    uint16_t classesWithFeature() const { return _classes; }
    // Exact: the counts of several classes may add up past 32 bits.
    uint64_t totalCount() const { return _total; }

private:
    const char* _featurePtr;
    std::vector<uint32_t> _parameters;
    uint16_t _classes;
    uint64_t _total;
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
