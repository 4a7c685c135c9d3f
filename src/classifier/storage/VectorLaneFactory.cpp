/*
 * Maps a feature length n, known only at run time, to the lane type VectorLane<n> through two
 * tables of function pointers built at compile time from an index sequence: one makes an empty
 * lane, the other copies an existing lane. create and clone first refuse any n of LANES or more
 * with nullptr, then call the table entry, so each length reaches its own template instance
 * without a switch.
 */
#include "classifier/storage/VectorLaneFactory.h"

#include <array>
#include <utility>

#include "classifier/storage/VectorLane.h"

namespace borvane {
namespace classifier {
namespace storage {
namespace {

// Lengths 0 to 31 have entries; any n of 32 or more gets nullptr from create and clone.
constexpr std::size_t LANES = 32;

template <std::size_t N>
std::unique_ptr<LaneBase> createLane() {
    return std::make_unique<VectorLane<N>>();
}

template <std::size_t N>
std::unique_ptr<LaneBase> cloneLane(const LaneBase& lane) {
    // A lane of another kind or length is a caller's error: bad_cast.
    return std::make_unique<VectorLane<N>>(dynamic_cast<const VectorLane<N>&>(lane));
}

using Create = std::unique_ptr<LaneBase> (*)();
using Clone = std::unique_ptr<LaneBase> (*)(const LaneBase&);

template <std::size_t... I>
constexpr std::array<Create, LANES> createTable(std::index_sequence<I...>) {
    // Expands to {&createLane<0>, ..., &createLane<31>}, so entry n makes a lane of length n.
    return {&createLane<I>...};
}
template <std::size_t... I>
constexpr std::array<Clone, LANES> cloneTable(std::index_sequence<I...>) {
    return {&cloneLane<I>...};
}

constexpr std::array<Create, LANES> CREATE = createTable(std::make_index_sequence<LANES>());
constexpr std::array<Clone, LANES> CLONE = cloneTable(std::make_index_sequence<LANES>());

}  // namespace

std::unique_ptr<LaneBase> VectorLaneFactory::clone(uint64_t n, const LaneBase& lane) const {
    if (n >= LANES) return nullptr;
    return CLONE[static_cast<std::size_t>(n)](lane);
}

std::unique_ptr<LaneBase> VectorLaneFactory::create(uint64_t n) const {
    if (n >= LANES) return nullptr;
    return CREATE[static_cast<std::size_t>(n)]();
}

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
