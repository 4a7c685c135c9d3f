/*
 * Walks a feature set lane by lane and row by row; settle always leaves the iterator on a row or
 * with the lane index at the lane count, so atEnd needs only compare the two.
 */
#include "classifier/storage/FeatureIterator.h"

#include "classifier/storage/FeatureSet.h"

namespace borvane {
namespace classifier {
namespace storage {

FeatureIterator::FeatureIterator(const FeatureSet& features)
    : _features(&features),
      _lane(0),
      _laneEnd(features.laneCount()),
      _row{nullptr, 0, 0},
      _rowEnd{nullptr, 0, 0} {}

FeatureIterator FeatureIterator::first(const FeatureSet& features) {
    FeatureIterator iterator(features);
    iterator.settle();
    return iterator;
}

void FeatureIterator::settle() {
    for (; _lane < _laneEnd; ++_lane) {
        const LaneBase& lane = _features->lane(_lane);
        _row = lane.begin();
        _rowEnd = lane.end();
        // Empty lanes are passed over; when every later lane is empty, _lane reaches _laneEnd and
        // the iterator is at the end.
        if (_row != _rowEnd) return;
    }
}

FeatureIterator& FeatureIterator::operator++() {
    ++_row;
    if (_row == _rowEnd) {
        ++_lane;
        settle();
    }
    return *this;
}

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
