#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered_set.hpp>

#include "classifier/storage/LaneBase.h"
#include "classifier/storage/LaneRow.h"
#include "classifier/NodePool.h"

namespace borvane {
namespace classifier {
namespace storage {

// An allocator that leaves default-constructed rows uninitialised, so that
// a block of rows can be sized and then filled with one memcpy.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Word i of a feature's bytes read as big-endian numbers, so that comparing
// the words in turn compares the bytes as unsigned bytes. Every load stays
// inside the row: a row of N >= 2 feature bytes is at least 8 bytes long, and
// the last, partial word of a longer feature is loaded so that it ends with
// the feature's last byte (its bytes that belong to the word before are
// masked off).
template <std::size_t N>
inline uint64_t featureWord(const unsigned char* feature, std::size_t i) {
    if constexpr (N >= 8) {
        uint64_t value;
        if (i < N / 8) {
            std::memcpy(&value, feature + 8 * i, 8);
            return __builtin_bswap64(value);
        }
        std::memcpy(&value, feature + N - 8, 8);
        return __builtin_bswap64(value) & ((uint64_t(1) << (8 * (N % 8))) - 1);
    } else if constexpr (N >= 2) {
        (void)i;
        uint64_t value;
        std::memcpy(&value, feature, 8);
        return __builtin_bswap64(value) >> (64 - 8 * N);
    } else if constexpr (N == 1) {
        (void)i;
        return feature[0];
    } else {
        (void)feature;
        (void)i;
        return 0;
    }
}

// Feature bytes compared as unsigned bytes: -1, 0 or 1.
template <std::size_t N>
inline int compareFeature(const unsigned char* a, const unsigned char* b) {
    constexpr std::size_t WORDS = (N + 7) / 8;
    for (std::size_t i = 0; i < WORDS; ++i) {
        const uint64_t x = featureWord<N>(a, i);
        const uint64_t y = featureWord<N>(b, i);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// A row's key (feature bytes, then class index) as numbers that compare in
// row order; short features share one word with the class index.
template <std::size_t N>
struct RowKey {
    static constexpr bool PACKED = N <= 6;
    static constexpr std::size_t WORDS = PACKED ? 1 : (N + 7) / 8 + 1;
    uint64_t words[WORDS];

    explicit RowKey(const LaneRow<N>& row) {
        if constexpr (PACKED) {
            words[0] = (featureWord<N>(row.bytes, 0) << 16) | row.classIndex();
        } else {
            for (std::size_t i = 0; i + 1 < WORDS; ++i) words[i] = featureWord<N>(row.bytes, i);
            words[WORDS - 1] = row.classIndex();
        }
    }
    // Without branches: whether neighbouring rows share a feature follows
    // no pattern a branch predictor could learn.
    bool operator<(const RowKey& other) const {
        bool less = words[WORDS - 1] < other.words[WORDS - 1];
        for (std::size_t i = WORDS - 1; i-- > 0;) {
            less = (words[i] < other.words[i]) | ((words[i] == other.words[i]) & less);
        }
        return less;
    }
};

// The first of n ordered elements from first on for which less(element,
// value) is false. Halves the range with conditional moves instead of
// branches: the outcome of each comparison is a coin toss that a branch
// predictor cannot learn.
template <class Iterator, class T, class Less>
inline Iterator partitionPoint(Iterator first, std::size_t n, const T& value, Less less) {
    if (n == 0) return first;
    while (n > 1) {
        const std::size_t half = n / 2;
        first = less(first[half], value) ? first + half : first;
        n -= half;
    }
    return less(*first, value) ? first + 1 : first;
}

// Row order: feature bytes, then class index.
template <std::size_t N>
struct LaneRowLess {
    bool operator()(const LaneRow<N>& a, const LaneRow<N>& b) const { return RowKey<N>(a) < RowKey<N>(b); }
};

// The key of a pending row: feature bytes and class index, never the count.
template <std::size_t N>
struct LaneRowKeyHash {
    std::size_t operator()(const LaneRow<N>& row) const;
};
template <std::size_t N>
struct LaneRowKeyEqual {
    bool operator()(const LaneRow<N>& a, const LaneRow<N>& b) const {
        return compareFeature<N>(a.bytes, b.bytes) == 0 && a.classIndex() == b.classIndex();
    }
};

// The lane of N-byte features (see LaneBase). Instantiated for N = 0 to 31
// in VectorLane.cpp.
template <std::size_t N>
class VectorLane final : public LaneBase {
public:
    using Row = LaneRow<N>;
    using Rows = std::vector<Row, UninitializedAllocator<Row>>;
    using PendingSet = boost::unordered_set<Row, LaneRowKeyHash<N>, LaneRowKeyEqual<N>, NodePoolAllocator<Row>>;

    VectorLane();
    VectorLane(const VectorLane& other) = default;
    VectorLane& operator=(const VectorLane&) = delete;

    bool equals(const LaneBase& other) const override;
    void removeClass(uint16_t classIndex) override;
    bool add(std::string_view feature, uint16_t classIndex, uint32_t count) override;
    bool sub(std::string_view feature, uint16_t classIndex, uint32_t count, uint32_t& removed) override;
    void compact() override;
    void clear() override;
    uint32_t count(std::string_view feature, uint16_t classIndex) const override;
    FeatureParameters& get(std::string_view feature, FeatureParameters& params) const override;
    uint32_t totalCount() const override;
    uint32_t uniqueFeatures() const override;
    void write(std::vector<char>& out) const override;
    const char* read(util::database::DataView& reader, uint16_t classes, ClassTotals* totals,
                     uint64_t& countSum) override;
    LaneCursor begin() const override;
    LaneCursor end() const override;

    bool isCompact() const override { return _permaDeleted == 0 && _pending.empty(); }
    uint64_t featureLength() const override { return N; }
    uint64_t writtenSize() const override { return 4 + static_cast<uint64_t>(_rows.size()) * Row::SIZE; }
    uint64_t memoryUse() const override;
    uint64_t pendingBound(uint64_t rows) const override;
    uint64_t compactionBound(uint64_t rows) const override;

    // Sizes of the parts, for tests and measurements.
    std::size_t compactedRows() const { return _rows.size(); }
    std::size_t pendingRows() const { return _pending.size(); }
    int32_t permaDeleted() const { return _permaDeleted; }

private:
    // Every SAMPLE_STEP-th compacted row's first feature word, so that a
    // search reads a small array that stays in cache and then only a few
    // rows (rebuilt whenever the compacted rows change).
    static constexpr std::size_t SAMPLE_STEP = 16;
    void rebuildSample();
    static std::vector<uint64_t> sampleOf(const Rows& rows);
    // The check of rows [begin, end): false when one of them is unsound.
    bool scanRows(std::size_t begin, std::size_t end, uint16_t classes, ClassTotals* totals,
                  uint64_t& countSum) const;
    const char* faultOfRows(uint16_t classes) const;
    // The part of the compacted rows where rows of the feature can be.
    std::pair<std::size_t, std::size_t> searchRange(const Row& key) const;
    typename Rows::const_iterator lowerBound(const Row& key) const;

    Row* findCompacted(const Row& key);
    const Row* findCompacted(const Row& key) const;
    void resetPending();
    static PendingSet emptyPending();
    void assertCompact() const;

    Rows _rows;
    std::vector<uint64_t> _sample;
    PendingSet _pending;
    int32_t _permaDeleted;
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
