#pragma once

#include <cstdint>
#include <memory>

#include "classifier/storage/LaneBase.h"

namespace borvane {
namespace classifier {
namespace storage {

// Makes the lane of a feature length.
class LaneFactory {
public:
    virtual ~LaneFactory() = default;
    // A copy of lane (same compacted rows, pending rows and rows at 0), which
    // must be of this factory's kind for length n (std::bad_cast otherwise).
    // Null for n above 31.
    virtual std::unique_ptr<LaneBase> clone(uint64_t n, const LaneBase& lane) const = 0;
    // A new empty lane for features of n bytes; null for n above 31.
    virtual std::unique_ptr<LaneBase> create(uint64_t n) const = 0;
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
