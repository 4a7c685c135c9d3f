#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classifier/ClassifierException.h"
#include "classifier/storage/ClassInfo.h"
#include "classifier/storage/LaneBase.h"

namespace util {
namespace database {
class DataView;
}
}  // namespace util

namespace borvane {
namespace classifier {
namespace storage {

// The learned state of one classifier: its classes with their totals and the
// 32 lanes (lane i holds the features of i bytes) with the counts of every
// class. The lanes live as long as the set; clear() empties them.
//
// Bad class names throw ClassifierException and change nothing. Features of
// 32 bytes or more, and totals going below zero, are programming errors
// (assertions). No lock: see Classifier for how it is shared.
class FeatureSet {
public:
    static constexpr std::size_t LANES = 32;
    // Class indexes are 16 bits wide.
    static constexpr std::size_t MAX_CLASSES = 65535;

    FeatureSet();
    // Copies the classes and clones every lane, pending rows included.
    FeatureSet(const FeatureSet& other);
    FeatureSet& operator=(const FeatureSet& other);
    ~FeatureSet();

    void swap(FeatureSet& other) noexcept;

    // Appends a class. Throws for an empty name, a name that exists and a
    // 65536th class (tooManyClasses).
    void addClass(const std::string& name);
    // The error of adding the class name to a set that holds MAX_CLASSES
    // classes already; for callers that check a list of classes before they
    // add any.
    static ClassifierException tooManyClasses(const std::string& name);
    // Drops the class and its rows (every lane must be compact); later classes
    // move down one index.
    void removeClass(const std::string& name);
    // Throws when there is no class of that name.
    ClassInfo& getClass(const std::string& name);
    // Null when there is no class of that name.
    const ClassInfo* findClass(std::string_view name) const;
    ClassInfo* findClass(std::string_view name);

    // Adds count (above 0) occurrences of feature to the class. Throws
    // countOverflow, and changes nothing, when the class's total count or
    // number of features would pass 32 bits.
    void add(const std::string& className, std::string_view feature, uint32_t count);
    void add(ClassInfo& record, std::string_view feature, uint32_t count);
    // The error of counts of the class name that would pass 32 bits.
    static ClassifierException countOverflow(const std::string& name);
    // Removes the classes from position count on, which must hold no
    // feature (classes added by an operation that is taken back).
    void dropClassesFrom(std::size_t count);
    // Takes at most what the class holds of the feature.
    void remove(const std::string& className, std::string_view feature, uint32_t count);
    void remove(ClassInfo& record, std::string_view feature, uint32_t count);

    // Compacts lanes 0 to 31 in order.
    void compact();
    // Empties every lane and removes every class.
    void clear();

    // Appends the class table and the 32 lane blocks (lanes must be compact).
    void write(std::vector<char>& out) const;
    // Bytes write() appends.
    uint64_t writtenSize() const;
    // What the set takes of the heap: its classes and its lanes.
    uint64_t memoryUse() const;
    // The most bytes beyond memoryUse() that adding rows[n] new rows of
    // n-byte features (n below LANES) and then compacting take, at the
    // compaction's peak and after it.
    uint64_t growthBound(const uint64_t (&rows)[LANES]) const;
    // The most bytes beyond memoryUse() that a compaction takes while it
    // runs, when no row is pending.
    uint64_t compactionBound() const;
    // clear(), then the class table and the 32 lane blocks, checked in the
    // same pass as loaded data that must not be trusted: class names
    // non-empty and unique, class indexes equal to positions, lane rows
    // sorted with no feature/class pair twice, class indexes of rows inside
    // the class table, no count 0, and each class's totals equal to what its
    // rows hold. Returns null when the data is sound, else a short reason
    // (the set then holds what was read, and the caller clears it). A
    // DatabaseReaderException propagates and leaves the set partly filled
    // (the caller clears it).
    const char* read(util::database::DataView& reader);

    const std::vector<ClassInfo>& classes() const { return _classes; }
    std::size_t laneCount() const { return _lanes.size(); }
    const LaneBase& lane(std::size_t length) const { return *_lanes[length]; }
    LaneBase& lane(std::size_t length) { return *_lanes[length]; }

private:
    void readClassTable(util::database::DataView& reader);
    const char* checkClasses() const;
    const char* checkTotals(const ClassTotals* totals, uint64_t countSum) const;

    std::vector<ClassInfo> _classes;
    std::vector<std::unique_ptr<LaneBase>> _lanes;
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
