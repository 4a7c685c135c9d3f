#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "classifier/storage/LaneCursor.h"

namespace borvane {
namespace classifier {
namespace storage {

class FeatureSet;

// A walk over every row of a feature set: lane 0 to lane 31, and inside a
// lane in its row order (features as unsigned bytes, then class index).
// Every lane must be compact (an assertion otherwise). The set must outlive
// the iterator and stay unchanged while it is used.
//
//     for (auto row = FeatureIterator::first(set); !row.atEnd(); ++row) ...
class FeatureIterator {
public:
    // At the first row of the first lane that has rows; at the end at once
    // when the set holds no row.
    static FeatureIterator first(const FeatureSet& features);

    bool atEnd() const { return _lane >= _laneEnd; }

    // The current row; only while not at the end. The feature points into
    // the lane (empty in lane 0).
    std::string_view feature() const { return _row.feature(); }
    uint16_t classIndex() const { return _row.classIndex(); }
    uint32_t count() const { return _row.count(); }

    // Moves to the next row, across lanes; past the last row the iterator
    // is at the end.
    FeatureIterator& operator++();

private:
    explicit FeatureIterator(const FeatureSet& features);
    // From the current lane on, stops at the first lane with a row.
    void settle();

    const FeatureSet* _features;
    std::size_t _lane;
    std::size_t _laneEnd;
    LaneCursor _row;
    LaneCursor _rowEnd;
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
