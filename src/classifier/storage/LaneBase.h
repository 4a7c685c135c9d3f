#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "classifier/storage/FeatureParameters.h"
#include "classifier/storage/LaneCursor.h"

namespace util {
namespace database {
class DataView;
}
}  // namespace util

namespace borvane {
namespace classifier {
namespace storage {

// What the rows of loaded data hold for one class: the sum of their counts
// (wrapping, as the class's total does) and their number.
struct ClassTotals {
    uint32_t count;
    uint32_t unique;
};

// The counts of every feature of one length N (0 to 31 bytes) per class: a
// sorted array of packed rows, plus a hash set of the rows added since the
// last compaction.
//
// Operations marked (compact) assert isCompact() first: after add or sub the
// owner calls compact() before reading. Features passed in must be exactly N
// bytes long and counts above 0 (assertions). A lane has no lock: one writer,
// or any number of readers of a compact lane.
class LaneBase {
public:
    virtual ~LaneBase() = default;

    // (compact) Same N and equal rows in order (lane 0 ignores its
    // meaningless byte).
    virtual bool equals(const LaneBase& other) const = 0;
    // (compact) Drops the rows of the class and moves every later class
    // index down by one.
    virtual void removeClass(uint16_t classIndex) = 0;
    // True exactly when the row's count went from 0 to above 0.
    virtual bool add(std::string_view feature, uint16_t classIndex, uint32_t count) = 0;
    // Takes at most what the row holds (reported in removed); true exactly
    // when the row's count went from above 0 to 0.
    virtual bool sub(std::string_view feature, uint16_t classIndex, uint32_t count, uint32_t& removed) = 0;
    // Folds the pending rows into the sorted array and drops rows at 0. On
    // running out of memory the lane keeps its previous contents.
    virtual void compact() = 0;
    // Empties the lane and releases its storage.
    virtual void clear() = 0;
    // (compact) The count of one row, 0 when absent.
    virtual uint32_t count(std::string_view feature, uint16_t classIndex) const = 0;
    // (compact) Fills params (sized by the caller) with every row of the
    // feature and returns it.
    virtual FeatureParameters& get(std::string_view feature, FeatureParameters& params) const = 0;
    // (compact) Sum of all counts, wrapping at 32 bits.
    virtual uint32_t totalCount() const = 0;
    // (compact) Number of distinct features.
    virtual uint32_t uniqueFeatures() const = 0;
    // (compact) Appends the row count and the rows as they lie in memory.
    virtual void write(std::vector<char>& out) const = 0;
    // Replaces the lane by a lane block of the reader (the row count and the
    // rows) and checks the rows as loaded data: sorted with no feature/class
    // pair twice, class indexes below classes, no count 0. Adds each row's
    // count and one unique feature to the totals of its class (totals has
    // classes + 1 slots; rows of a class index outside the table go to the
    // last), and every row's count to countSum, which does not wrap: totals
    // that wrapped show as a countSum above the sum of the classes' totals.
    // Returns null when the rows are sound, else a short
    // reason; the rows are taken whatever the verdict. Throws
    // DatabaseReaderException when the block is cut short (the lane is then
    // empty).
    virtual const char* read(util::database::DataView& reader, uint16_t classes, ClassTotals* totals,
                             uint64_t& countSum) = 0;
    // (compact) The first row and one past the last; null for an empty lane.
    virtual LaneCursor begin() const = 0;
    virtual LaneCursor end() const = 0;

    virtual bool isCompact() const = 0;
    virtual uint64_t featureLength() const = 0;
    // Bytes write() appends.
    virtual uint64_t writtenSize() const = 0;

    // What the lane takes of the heap: itself, its rows, and its pending
    // rows with their hash buckets.
    virtual uint64_t memoryUse() const = 0;
    // The bytes that rows new rows take while they are pending: their nodes
    // and hash buckets, until the compaction folds them in.
    virtual uint64_t pendingBound(uint64_t rows) const = 0;
    // The most bytes beyond memoryUse() that a compaction of the lane takes
    // while it runs, with rows pending rows (which pendingBound counts): the
    // sorted copy of the pending rows and the merged array with its sample,
    // which then takes the present rows' place.
    virtual uint64_t compactionBound(uint64_t rows) const = 0;
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
