#pragma once

#include <cstdint>
#include <string_view>

#include "classifier/storage/LaneRow.h"

namespace borvane {
namespace classifier {
namespace storage {

// A position in the compacted rows of a lane. Rows are walked by adding the
// row size to the row address; both ends of an empty lane are null. Valid
// until the lane changes.
struct LaneCursor {
    const char* row;
    uint64_t rowSize;        // max(N, 1) + 6
    uint64_t featureLength;  // N

    std::string_view feature() const { return std::string_view(row, static_cast<std::size_t>(featureLength)); }
    uint16_t classIndex() const { return rowClassIndex(row, static_cast<std::size_t>(featureLength)); }
    uint32_t count() const { return rowCount(row, static_cast<std::size_t>(featureLength)); }

    LaneCursor& operator++() {
        row += rowSize;
        return *this;
    }
    bool operator==(const LaneCursor& other) const { return row == other.row; }
    bool operator!=(const LaneCursor& other) const { return row != other.row; }
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
