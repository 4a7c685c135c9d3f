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

// Feature bytes compared as unsigned bytes, 8 at a time.
template <std::size_t N>
inline int compareFeature(const unsigned char* a, const unsigned char* b) {
    if constexpr (N == 0) {
        (void)a;
        (void)b;
        return 0;
    } else {
        constexpr std::size_t WHOLE = N / 8 * 8;
        for (std::size_t i = 0; i < WHOLE; i += 8) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        }
        if constexpr (N % 8 != 0) {
            uint64_t x = 0;
            uint64_t y = 0;
            std::memcpy(&x, a + WHOLE, N % 8);
            std::memcpy(&y, b + WHOLE, N % 8);
            if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        }
        return 0;
    }
}

// Row order: feature bytes, then class index.
template <std::size_t N>
struct LaneRowLess {
    bool operator()(const LaneRow<N>& a, const LaneRow<N>& b) const {
        int order = compareFeature<N>(a.bytes, b.bytes);
        return order != 0 ? order < 0 : a.classIndex() < b.classIndex();
    }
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
class VectorLane : public LaneBase {
public:
    using Row = LaneRow<N>;
    using Rows = std::vector<Row, UninitializedAllocator<Row>>;
    using PendingSet = boost::unordered_set<Row, LaneRowKeyHash<N>, LaneRowKeyEqual<N>>;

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
    void read(util::database::DatabaseReader& reader) override;
    LaneCursor begin() const override;
    LaneCursor end() const override;

    bool isCompact() const override { return _permaDeleted == 0 && _pending.empty(); }
    uint64_t featureLength() const override { return N; }
    uint64_t writtenSize() const override { return 4 + static_cast<uint64_t>(_rows.size()) * Row::SIZE; }
    const char* check(uint16_t classes, uint32_t* counts, uint32_t* uniques) const override;

    // Sizes of the parts, for tests and measurements.
    std::size_t compactedRows() const { return _rows.size(); }
    std::size_t pendingRows() const { return _pending.size(); }
    int32_t permaDeleted() const { return _permaDeleted; }

private:
    Row* findCompacted(const Row& key);
    const Row* findCompacted(const Row& key) const;
    void resetPending();
    void assertCompact() const;

    Rows _rows;
    PendingSet _pending;
    int32_t _permaDeleted;
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
