#pragma once

#include "classifier/storage/LaneFactory.h"

namespace borvane {
namespace classifier {
namespace storage {

// Makes VectorLane<n>; users create it as a local object.
class VectorLaneFactory final : public LaneFactory {
public:
    std::unique_ptr<LaneBase> clone(uint64_t n, const LaneBase& lane) const override;
    std::unique_ptr<LaneBase> create(uint64_t n) const override;
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
