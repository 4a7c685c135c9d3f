/*
 * Stores one lane of N-byte features as rows of feature bytes, class index and count. It keeps a
 * sorted row vector, searched by binary search narrowed through a sample of each SAMPLE_STEP-th
 * row's first feature word, and a hash set of pending rows for new keys added during training. sub
 * leaves zero-count rows in the sorted vector and counts them in _permaDeleted; compact merges
 * both parts into a fresh sorted vector. Most readers assert compactness, so training must end
 * with compact before count, get, totals, write, equals or cursors.
 */
#include "classifier/storage/VectorLane.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <boost/functional/hash.hpp>

#include "foundation/debug/assertion.h"
#include "foundation/util/HeapBytes.h"
#include "foundation/util/database/DataView.h"
#include "foundation/util/database/DatabaseWriter.h"

namespace borvane {
namespace classifier {
namespace storage {
namespace {

// A lookup key with count 0, built from the first N bytes of the feature.
template <std::size_t N>
LaneRow<N> keyRow(std::string_view feature, uint16_t classIndex) {
    return LaneRow<N>::make(feature.data(), classIndex, 0);
}

}  // namespace

// The count is left out of the hash, so a row finds its pending twin whatever its count; bytes are
// hashed as signed char.
template <std::size_t N>
std::size_t LaneRowKeyHash<N>::operator()(const LaneRow<N>& row) const {
    std::size_t seed = 0;
    const signed char* feature = reinterpret_cast<const signed char*>(row.bytes);
    boost::hash_combine(seed, boost::hash_range(feature, feature + N));
    boost::hash_combine(seed, row.classIndex());
    return seed;
}

template <std::size_t N>
VectorLane<N>::VectorLane() : _permaDeleted(0) {
    resetPending();
}

template <std::size_t N>
typename VectorLane<N>::PendingSet VectorLane<N>::emptyPending() {
    // Starts with 16 buckets, and a load factor of at most 1.0 makes the set rehash once it holds
    // more rows than buckets.
    PendingSet fresh(16, LaneRowKeyHash<N>(), LaneRowKeyEqual<N>());
    fresh.max_load_factor(1.0f);
    return fresh;
}

template <std::size_t N>
void VectorLane<N>::resetPending() {
    PendingSet fresh = emptyPending();
    _pending.swap(fresh);
}

template <std::size_t N>
void VectorLane<N>::assertCompact() const {
    ASSERT_DESC(isCompact(), "The lane has not been compacted since training");
}

// Sample entry k is the first feature word of row k * SAMPLE_STEP; for N 0 the sample stays empty
// and searchRange then spans every row.
template <std::size_t N>
std::vector<uint64_t> VectorLane<N>::sampleOf(const Rows& rows) {
    std::vector<uint64_t> sample;
    if constexpr (N > 0) {
        sample.reserve(rows.size() / SAMPLE_STEP + 1);
        for (std::size_t i = 0; i < rows.size(); i += SAMPLE_STEP) {
            sample.push_back(featureWord<N>(rows[i].bytes, 0));
        }
    }
    return sample;
}

template <std::size_t N>
void VectorLane<N>::rebuildSample() {
    std::vector<uint64_t> sample = sampleOf(_rows);
    _sample.swap(sample);
}

template <std::size_t N>
std::pair<std::size_t, std::size_t> VectorLane<N>::searchRange(const Row& key) const {
    // With step S and sample words [1, 4, 4, 9], a key word of 4 gives below at index 1 and above
    // at index 3, so rows 0 to 3S are searched.
    if (_sample.empty()) return {0, _rows.size()};
    // Rows whose first word is below the key's lie before it, rows whose
    // first word is above it after it.
    const uint64_t word = featureWord<N>(key.bytes, 0);
    const auto below = partitionPoint(_sample.cbegin(), _sample.size(), word,
                                      [](uint64_t sample, uint64_t target) { return sample < target; });
    const auto above = partitionPoint(below, static_cast<std::size_t>(_sample.cend() - below), word,
                                      [](uint64_t sample, uint64_t target) { return sample <= target; });
    const std::size_t firstSample = static_cast<std::size_t>(below - _sample.begin());
    // Step back one sample, since rows after a sample whose word is below the key's can still
    // start with the key's word.
    const std::size_t first = firstSample == 0 ? 0 : (firstSample - 1) * SAMPLE_STEP;
    // The row at the first sample whose word is above the key's, and every row after it, sorts
    // after the key, so the bound is exclusive; it is clamped to the row count.
    const std::size_t last = static_cast<std::size_t>(above - _sample.begin()) * SAMPLE_STEP;
    return {first, last < _rows.size() ? last : _rows.size()};
}

template <std::size_t N>
typename VectorLane<N>::Rows::const_iterator VectorLane<N>::lowerBound(const Row& key) const {
    const std::pair<std::size_t, std::size_t> range = searchRange(key);
    const auto it = partitionPoint(_rows.cbegin() + static_cast<std::ptrdiff_t>(range.first),
                                   range.second - range.first, key, LaneRowLess<N>());
    // Past the range means past the key: the next row (if any) is greater.
    return it;
}

// Returns a mutable pointer into _rows that stays valid until the next compact, read or clear
// replaces the vector.
template <std::size_t N>
typename VectorLane<N>::Row* VectorLane<N>::findCompacted(const Row& key) {
    const auto it = lowerBound(key);
    if (it == _rows.cend() || !LaneRowKeyEqual<N>()(*it, key)) return nullptr;
    return const_cast<Row*>(&*it);
}

template <std::size_t N>
const typename VectorLane<N>::Row* VectorLane<N>::findCompacted(const Row& key) const {
    // The cast only shares the search; this overload changes nothing.
    return const_cast<VectorLane*>(this)->findCompacted(key);
}

template <std::size_t N>
bool VectorLane<N>::equals(const LaneBase& other) const {
    assertCompact();
    // Lanes of a different N fail the cast and are never equal.
    const VectorLane* same = dynamic_cast<const VectorLane*>(&other);
    if (!same) return false;
    same->assertCompact();
    if (_rows.size() != same->_rows.size()) return false;
    if constexpr (N > 0) {
        // For N above 0 whole rows are compared byte for byte, feature, class and count together.
        return _rows.empty() || std::memcmp(_rows.data(), same->_rows.data(), _rows.size() * Row::SIZE) == 0;
    } else {
        for (std::size_t i = 0; i < _rows.size(); ++i) {
            if (_rows[i].classIndex() != same->_rows[i].classIndex() || _rows[i].count() != same->_rows[i].count())
                return false;
        }
        return true;
    }
}

// Rows of the removed class are dropped and higher class indices move down by one, so with classes
// 0, 1 and 2, removing 1 turns rows of class 2 into class 1; the pass works in place because kept
// never passes i.
template <std::size_t N>
void VectorLane<N>::removeClass(uint16_t classIndex) {
    assertCompact();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        Row row = _rows[i];
        uint16_t index = row.classIndex();
        if (index == classIndex) continue;
        if (index > classIndex) row.setClassIndex(static_cast<uint16_t>(index - 1));
        _rows[kept++] = row;
    }
    _rows.resize(kept);
    // Rows have moved to other positions, so the old sample no longer points at the right ones.
    rebuildSample();
}

template <std::size_t N>
bool VectorLane<N>::add(std::string_view feature, uint16_t classIndex, uint32_t count) {
    ASSERT_DESC(feature.size() == N, "A feature has other than lane size");
    ASSERT_DESC(count > 0, "Trying to add zero or below feature count");
    const Row row = Row::make(feature.data(), classIndex, count);
    if (!_rows.empty()) {
        // add sends a key to the pending set only when the sorted rows lack it, so each key lives
        // in just one of the two places.
        if (Row* found = findCompacted(row)) {
            const uint32_t held = found->count();
            if (held > 0) {
                found->setCount(held + count);
                return false;
            }
            // A zero count means sub emptied this row; reusing the slot takes it out of
            // _permaDeleted so compact keeps it.
            ASSERT_DESC(_permaDeleted > 0, "Perma deleted is becomming zero.");
            --_permaDeleted;
            found->setCount(count);
            return true;
        }
    }
    // One hash lookup: insert finds a row that is there before it makes one.
    const auto inserted = _pending.insert(row);
    if (!inserted.second) {
        inserted.first->setCount(inserted.first->count() + count);
        return false;
    }
    return true;
}

template <std::size_t N>
bool VectorLane<N>::sub(std::string_view feature, uint16_t classIndex, uint32_t count, uint32_t& removed) {
    ASSERT_DESC(feature.size() == N, "A feature has other than lane size");
    ASSERT_DESC(count > 0, "Trying to sub zero or below feature count");
    const Row key = keyRow<N>(feature, classIndex);
    if (Row* row = findCompacted(key)) {
        uint32_t held = row->count();
        // Already emptied: nothing to take, and the pending set cannot hold the same key.
        if (held == 0) {
            removed = 0;
            return false;
        }
        if (held > count) {
            row->setCount(held - count);
            removed = count;
            return false;
        }
        removed = held;
        // The row stays in place with count 0, so the sorted order and the sample stay valid until
        // compact drops it.
        row->setCount(0);
        ++_permaDeleted;
        return true;
    }
    auto found = _pending.find(key);
    if (found == _pending.end()) {
        removed = 0;
        return false;
    }
    uint32_t held = found->count();
    if (held > count) {
        found->setCount(held - count);
        removed = count;
        return false;
    }
    removed = held;
    _pending.erase(found);
    return true;
}

template <std::size_t N>
void VectorLane<N>::compact() {
    if (isCompact()) return;
    // E.g. 100 sorted rows of which 3 are zeroed, plus 10 pending, give 107.
    const std::size_t newSize = _rows.size() - static_cast<std::size_t>(_permaDeleted) + _pending.size();

    // The compacted rows are sorted already: sort only the new ones and merge.
    Rows fresh;
    fresh.reserve(_pending.size());
    for (const Row& row : _pending) fresh.push_back(row);
    std::sort(fresh.begin(), fresh.end(), LaneRowLess<N>());

    Rows merged;
    merged.resize(newSize);
    const LaneRowLess<N> less;
    std::size_t out = 0;
    auto a = _rows.cbegin();
    const auto aEnd = _rows.cend();
    auto b = fresh.cbegin();
    const auto bEnd = fresh.cend();
    while (out < newSize) {
        while (a != aEnd && a->count() == 0) ++a;
        if (a == aEnd && b == bEnd) break;
        if (b == bEnd || (a != aEnd && less(*a, *b))) {
            merged[out++] = *a++;
        } else {
            merged[out++] = *b++;
        }
    }
    while (a != aEnd && a->count() == 0) ++a;
    const bool consumed = a == aEnd && b == bEnd;
    ASSERT_AS(out == newSize && consumed, "tmp.size() == newSize", "Unexpected size on new feature vector.");

    // Everything the new state needs is allocated before any of it is
    // installed, so running out of memory leaves the lane as it was.
    std::vector<uint64_t> sample = sampleOf(merged);
    PendingSet noPending = emptyPending();
    _rows.swap(merged);
    _sample.swap(sample);
    _pending.swap(noPending);
    _permaDeleted = 0;
}

template <std::size_t N>
void VectorLane<N>::clear() {
    // Swapping with empty temporaries releases the capacity, which clear on the vectors would
    // keep.
    Rows().swap(_rows);
    std::vector<uint64_t>().swap(_sample);
    resetPending();
    _permaDeleted = 0;
}

template <std::size_t N>
uint32_t VectorLane<N>::count(std::string_view feature, uint16_t classIndex) const {
    assertCompact();
    ASSERT_DESC(feature.size() == N, "A feature has other than lane size");
    // Absent and emptied rows both give 0.
    const Row* row = findCompacted(keyRow<N>(feature, classIndex));
    return row ? row->count() : 0;
}

template <std::size_t N>
FeatureParameters& VectorLane<N>::get(std::string_view feature, FeatureParameters& params) const {
    assertCompact();
    ASSERT_DESC(feature.size() == N, "A feature has other than lane size");
    params.reset();
    // Class 0 puts the lower bound on the first row of the feature; the loop below relies on one
    // feature's rows lying together, as uniqueFeatures also does.
    const Row key = keyRow<N>(feature, 0);
    auto it = lowerBound(key);
    if (it == _rows.end() || compareFeature<N>(it->bytes, key.bytes) != 0) return params;
    // The pointer is into _rows and stays valid until the rows change.
    params.setFeaturePtr(reinterpret_cast<const char*>(it->bytes));
    for (; it != _rows.end() && compareFeature<N>(it->bytes, key.bytes) == 0; ++it) {
        params.set(it->classIndex(), it->count());
    }
    return params;
}

template <std::size_t N>
uint32_t VectorLane<N>::totalCount() const {
    assertCompact();
    uint32_t total = 0;
    // Summed in 32 bits.
    for (const Row& row : _rows) total += row.count();
    return total;
}

template <std::size_t N>
uint32_t VectorLane<N>::uniqueFeatures() const {
    assertCompact();
    if (_rows.empty()) return 0;
    uint32_t unique = 1;
    for (std::size_t i = 1; i < _rows.size(); ++i) {
        // Counts changes between neighbours: features a, a, b, c, c give 3.
        if (compareFeature<N>(_rows[i - 1].bytes, _rows[i].bytes) != 0) ++unique;
    }
    return unique;
}

template <std::size_t N>
void VectorLane<N>::write(std::vector<char>& out) const {
    assertCompact();
    ASSERT_DESC(_rows.size() <= std::numeric_limits<uint32_t>::max(), "A lane holds more rows than its block can count");
    // The block is a 32-bit row count followed by the raw rows, the layout read takes.
    util::database::writePrimitive(std::back_inserter(out), static_cast<uint32_t>(_rows.size()));
    if (!_rows.empty()) {
        util::database::writeBytes(out, reinterpret_cast<const char*>(_rows.data()), _rows.size() * Row::SIZE);
    }
}

template <std::size_t N>
const char* VectorLane<N>::read(util::database::DataView& reader, uint16_t classes, ClassTotals* totals,
                                uint64_t& countSum) {
    clear();
    const uint32_t rowCount = reader.getNextPrimitive<uint32_t>();
    const char* block = reader.getNextBlock(rowCount, Row::SIZE);
    _rows.resize(rowCount);
    // Copy, check and sample a part at a time, so that the check and the
    // sample read rows that the copy has just brought into the cache.
    constexpr std::size_t PART = SAMPLE_STEP * 32;
    bool sound = true;
    const std::size_t rows = _rows.size();
    if constexpr (N > 0) _sample.reserve(rows / SAMPLE_STEP + 1);
    // Each part starts at a multiple of PART, itself a multiple of SAMPLE_STEP, so the sample
    // takes rows 0, S, 2S... just as sampleOf does.
    for (std::size_t begin = 0; begin < rows; begin += PART) {
        const std::size_t end = begin + PART < rows ? begin + PART : rows;
        std::memcpy(static_cast<void*>(_rows.data() + begin), block + begin * Row::SIZE, (end - begin) * Row::SIZE);
        sound &= scanRows(begin, end, classes, totals, countSum);
        if constexpr (N > 0) {
            for (std::size_t i = begin; i < end; i += SAMPLE_STEP) {
                _sample.push_back(featureWord<N>(_rows[i].bytes, 0));
            }
        }
    }
    return sound ? nullptr : faultOfRows(classes);
}

namespace {

// roundUp(13, 8) is 16; a multiple of step is left as it is.
constexpr uint64_t roundUp(uint64_t n, uint64_t step) { return (n + step - 1) / step * step; }

// A pending row's node: the row, the next pointer and the bucket word of the
// hash set, in a block of the lane's node pool.
template <std::size_t N>
constexpr uint64_t PENDING_NODE =
    roundUp(roundUp(LaneRow<N>::SIZE, sizeof(void*)) + 2 * sizeof(void*), alignof(std::max_align_t));
// The bucket words per pending row, at their peak: the set grows by half
// and rounds up (to a power of two, or a prime in the 32-bit build), and a
// rehash holds the old array beside the new one.
constexpr uint64_t PENDING_BUCKET_WORDS_X2 = 7;
// The node pool's slabs grow to 2^18 blocks; the last one may be nearly
// unused.
constexpr uint64_t SLAB_BLOCKS = uint64_t(1) << 18;

// The blocks of a node pool that holds nodes nodes.
uint64_t poolBlocks(uint64_t nodes) { return nodes + (nodes < SLAB_BLOCKS ? nodes : SLAB_BLOCKS); }

// A heap array of bytes, none when empty.
uint64_t arrayBytes(uint64_t bytes) { return bytes == 0 ? 0 : util::heapBlockBytes(bytes); }

}  // namespace

template <std::size_t N>
uint64_t VectorLane<N>::memoryUse() const {
    return util::heapBlockBytes(sizeof(*this)) + arrayBytes(_rows.capacity() * Row::SIZE) +
           arrayBytes(_sample.capacity() * sizeof(uint64_t)) + poolBlocks(_pending.size()) * PENDING_NODE<N> +
           (_pending.bucket_count() + 1) * sizeof(void*);
}

template <std::size_t N>
uint64_t VectorLane<N>::pendingBound(uint64_t rows) const {
    if (rows == 0) return 0;
    // Seven half words are 3.5 bucket words per row: 1000 rows add 3500 words on top of the node
    // blocks.
    return poolBlocks(rows) * PENDING_NODE<N> + rows * PENDING_BUCKET_WORDS_X2 * sizeof(void*) / 2;
}

template <std::size_t N>
uint64_t VectorLane<N>::compactionBound(uint64_t rows) const {
    // Matches what compact allocates: a sorted copy of the new rows, the merged vector of old and
    // new rows, and that vector's sample.
    const uint64_t merged = _rows.size() + rows;
    return arrayBytes(rows * Row::SIZE) + arrayBytes(merged * Row::SIZE) +
           arrayBytes((merged / SAMPLE_STEP + 1) * sizeof(uint64_t));
}

template <std::size_t N>
LaneCursor VectorLane<N>::begin() const {
    assertCompact();
    const char* first = _rows.empty() ? nullptr : reinterpret_cast<const char*>(_rows.data());
    // The cursor steps Row::SIZE bytes and exposes N feature bytes; an empty lane gives null for
    // both begin and end.
    return LaneCursor{first, Row::SIZE, N};
}

template <std::size_t N>
LaneCursor VectorLane<N>::end() const {
    assertCompact();
    const char* last = _rows.empty() ? nullptr : reinterpret_cast<const char*>(_rows.data() + _rows.size());
    return LaneCursor{last, Row::SIZE, N};
}

template <std::size_t N>
bool VectorLane<N>::scanRows(std::size_t begin, std::size_t end, uint16_t classes, ClassTotals* totals,
                             uint64_t& countSum) const {
    if (begin == end) return true;
    // Sound data is the rule: no branches on the row values (a row of a
    // class outside the table counts into the spare slot behind the
    // classes'), and only when a fault is found does faultOfRows look for
    // its kind.
    bool bad = false;
    std::size_t i = begin;
    if (i == 0) {
        // The first row has no row before it to be ordered after.
        const uint16_t index = _rows[0].classIndex();
        const uint32_t count = _rows[0].count();
        // Bitwise ORs keep the check free of branches.
        bad |= (index >= classes) | (count == 0);
        const uint16_t slot = index < classes ? index : classes;
        totals[slot].count += count;
        totals[slot].unique += 1;
        countSum += count;
        ++i;
    }
    uint64_t sum = 0;
    // When the part is just row 0, i is now 1 and the loop runs no times.
    RowKey<N> previous(_rows[i - 1]);
    for (; i < end; ++i) {
        const Row& row = _rows[i];
        const uint16_t index = row.classIndex();
        const uint32_t count = row.count();
        const RowKey<N> key(row);
        bad |= (index >= classes) | (count == 0) | !(previous < key);
        previous = key;
        const uint16_t slot = index < classes ? index : classes;
        totals[slot].count += count;
        totals[slot].unique += 1;
        sum += count;
    }
    countSum += sum;
    return !bad;
}

template <std::size_t N>
const char* VectorLane<N>::faultOfRows(uint16_t classes) const {
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        const Row& row = _rows[i];
        if (row.classIndex() >= classes) return "A row names a class that does not exist.";
        if (row.count() == 0) return "A row has the count 0.";
        if (i > 0 && !(RowKey<N>(_rows[i - 1]) < RowKey<N>(row))) {
            return "The rows of a lane are not sorted or hold a feature twice.";
        }
    }
    return nullptr;
}

// Instantiated for N 0 to 31, one lane per feature length up to 31 bytes.
#define QUARVEL_LANE(N)                          \
    template struct LaneRowKeyHash<N>;           \
    template class VectorLane<N>;
QUARVEL_LANE(0) QUARVEL_LANE(1) QUARVEL_LANE(2) QUARVEL_LANE(3) QUARVEL_LANE(4) QUARVEL_LANE(5) QUARVEL_LANE(6)
QUARVEL_LANE(7) QUARVEL_LANE(8) QUARVEL_LANE(9) QUARVEL_LANE(10) QUARVEL_LANE(11) QUARVEL_LANE(12) QUARVEL_LANE(13)
QUARVEL_LANE(14) QUARVEL_LANE(15) QUARVEL_LANE(16) QUARVEL_LANE(17) QUARVEL_LANE(18) QUARVEL_LANE(19)
QUARVEL_LANE(20) QUARVEL_LANE(21) QUARVEL_LANE(22) QUARVEL_LANE(23) QUARVEL_LANE(24) QUARVEL_LANE(25)
QUARVEL_LANE(26) QUARVEL_LANE(27) QUARVEL_LANE(28) QUARVEL_LANE(29) QUARVEL_LANE(30) QUARVEL_LANE(31)
#undef QUARVEL_LANE

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
