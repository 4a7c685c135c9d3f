#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace borvane {
namespace classifier {
namespace storage {

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "Lane rows are kept in memory in their little-endian file layout"
#endif

// One row of the lane of N-byte features, packed exactly as it lies in a
// classifier file: N feature bytes (lane 0: one byte without meaning), the
// 16-bit class index and the 32-bit count, little-endian, no padding. The
// numbers are unaligned, so they are only ever read and written through
// memcpy. The count is mutable because it is no part of the row's key: a
// row in a hash set may change its count in place.
template <std::size_t N>
struct LaneRow {
    static constexpr std::size_t FEATURE_BYTES = N > 0 ? N : 1;
    static constexpr std::size_t CLASS_OFFSET = FEATURE_BYTES;
    static constexpr std::size_t COUNT_OFFSET = FEATURE_BYTES + 2;
    static constexpr std::size_t SIZE = FEATURE_BYTES + 6;

    mutable unsigned char bytes[SIZE];

    const unsigned char* feature() const { return bytes; }

    uint16_t classIndex() const {
        uint16_t value;
        std::memcpy(&value, bytes + CLASS_OFFSET, sizeof(value));
        return value;
    }
    void setClassIndex(uint16_t value) { std::memcpy(bytes + CLASS_OFFSET, &value, sizeof(value)); }

    uint32_t count() const {
        uint32_t value;
        std::memcpy(&value, bytes + COUNT_OFFSET, sizeof(value));
        return value;
    }
    void setCount(uint32_t value) const { std::memcpy(bytes + COUNT_OFFSET, &value, sizeof(value)); }

    // A row of the given key and count; the meaningless byte of lane 0 is 0.
    static LaneRow make(const char* feature, uint16_t classIndex, uint32_t count) {
        LaneRow row;
        if constexpr (N == 0) {
            (void)feature;
            row.bytes[0] = 0;
        } else {
            std::memcpy(row.bytes, feature, N);
        }
        row.setClassIndex(classIndex);
        row.setCount(count);
        return row;
    }
};

// Reads the numbers of a row whose length is only known at run time.
inline std::size_t laneRowSize(std::size_t featureLength) { return (featureLength > 0 ? featureLength : 1) + 6; }
inline uint16_t rowClassIndex(const char* row, std::size_t featureLength) {
    uint16_t value;
    std::memcpy(&value, row + (featureLength > 0 ? featureLength : 1), sizeof(value));
    return value;
}
inline uint32_t rowCount(const char* row, std::size_t featureLength) {
    uint32_t value;
    std::memcpy(&value, row + (featureLength > 0 ? featureLength : 1) + 2, sizeof(value));
    return value;
}

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
