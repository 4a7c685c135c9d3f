/*
 * Holds a classifier's classes and its rows, each row in the lane whose number is the feature's
 * byte length, and keeps each class's total count and distinct-feature count in step with the rows
 * added or removed. Class records sit in a vector where a record's classIndex is its position, so
 * removing one renumbers the later records. The lanes come from VectorLaneFactory and are written
 * after the class table, in the order both write and read use. Reading rebuilds the table and
 * lanes, then checks names, indexes and totals against the rows, returning a fault text when they
 * disagree.
 */
#include "classifier/storage/FeatureSet.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_set>

#include "classifier/ClassifierException.h"
#include "classifier/storage/VectorLaneFactory.h"
#include "foundation/debug/assertion.h"
#include "foundation/util/HeapBytes.h"
#include "foundation/util/database/DataView.h"
#include "foundation/util/database/DatabaseWriter.h"

namespace borvane {
namespace classifier {
namespace storage {

FeatureSet::FeatureSet() {
    VectorLaneFactory factory;
    _lanes.reserve(LANES);
    // One lane per feature length: a feature of n bytes is added to and removed from lane n.
    for (std::size_t i = 0; i < LANES; ++i) _lanes.push_back(factory.create(i));
}

FeatureSet::FeatureSet(const FeatureSet& other) : _classes(other._classes) {
    VectorLaneFactory factory;
    _lanes.reserve(other._lanes.size());
    // Each lane is cloned through the factory, so the copy gets lanes of its own rather than
    // other's.
    for (std::size_t i = 0; i < other._lanes.size(); ++i) _lanes.push_back(factory.clone(i, *other._lanes[i]));
}

FeatureSet& FeatureSet::operator=(const FeatureSet& other) {
    if (this != &other) {
        // Copy first, then swap: if making the copy throws, this set is left as it was.
        FeatureSet copy(other);
        swap(copy);
    }
    return *this;
}

FeatureSet::~FeatureSet() { clear(); }

void FeatureSet::swap(FeatureSet& other) noexcept {
    _classes.swap(other._classes);
    _lanes.swap(other._lanes);
}

void FeatureSet::addClass(const std::string& name) {
    if (name.empty()) throw ClassifierException("Trying to add a class with an empty name.");
    // Names compare byte for byte, and findClass walks the whole list, so adding a class takes
    // time with the number of classes.
    if (findClass(name)) {
        throw ClassifierException("Trying to add an already existing class with the name '" + name +
                                  "'. Use classExists to find out if a class already is added.");
    }
    // The limit is checked after the name checks, so an empty or duplicate name is reported as
    // such even on a full set.
    if (_classes.size() >= MAX_CLASSES) throw tooManyClasses(name);
    _classes.push_back(ClassInfo{name, static_cast<uint16_t>(_classes.size()), 0, 0});
}

ClassifierException FeatureSet::tooManyClasses(const std::string& name) {
    return ClassifierException("Trying to add the class '" + name +
                               "' to a classifier that already holds the most classes it can, 65535.");
}

void FeatureSet::removeClass(const std::string& name) {
    ClassInfo* record = findClass(name);
    if (!record) throw ClassifierException("Trying to remove a nonexisting class with the name '" + name + "'.");
    const uint16_t index = record->classIndex;
    for (auto& lane : _lanes) lane->removeClass(index);
    // The lanes drop the class's rows before its record goes; the later records then move down one
    // place and take their new positions as indexes, so removing index 1 of three turns the old
    // index 2 into 1.
    _classes.erase(_classes.begin() + index);
    for (std::size_t i = index; i < _classes.size(); ++i) _classes[i].classIndex = static_cast<uint16_t>(i);
}

ClassInfo& FeatureSet::getClass(const std::string& name) {
    ClassInfo* record = findClass(name);
    if (!record) throw ClassifierException("Trying to get a nonexisting class with the name '" + name + "'.");
    return *record;
}

const ClassInfo* FeatureSet::findClass(std::string_view name) const {
    for (const ClassInfo& record : _classes) {
        if (record.name == name) return &record;
    }
    return nullptr;
}

ClassInfo* FeatureSet::findClass(std::string_view name) {
    return const_cast<ClassInfo*>(static_cast<const FeatureSet*>(this)->findClass(name));
}

void FeatureSet::add(const std::string& className, std::string_view feature, uint32_t count) {
    ASSERT_DESC(feature.size() < _lanes.size(), "Add with feature bigger than max allowed size (32)");
    add(getClass(className), feature, count);
}

void FeatureSet::add(ClassInfo& record, std::string_view feature, uint32_t count) {
    ASSERT_DESC(feature.size() < _lanes.size(), "Add with feature bigger than max allowed size (32)");
    // No row of a class holds more than the class's total, so a total that
    // stays within 32 bits keeps every row within them too.
    if (count > UINT32_MAX - record._count) throw countOverflow(record.name);
    LaneBase& lane = *_lanes[feature.size()];
    // The record changes only after the lane took the row.
    if (lane.add(feature, record.classIndex, count)) {
        // With the distinct count already at its largest, the row just added is taken out of the
        // lane again, so the throw leaves the set as it was.
        if (record._unique == UINT32_MAX) {
            uint32_t removed = 0;
            lane.sub(feature, record.classIndex, count, removed);
            throw countOverflow(record.name);
        }
        ++record._unique;
    }
    record._count += count;
}

ClassifierException FeatureSet::countOverflow(const std::string& name) {
    return ClassifierException("The counts of the class '" + name +
                               "' would pass 4294967295, the largest count a classifier holds. Nothing was changed.");
}

void FeatureSet::dropClassesFrom(std::size_t count) {
    for (std::size_t i = count; i < _classes.size(); ++i) {
        ASSERT_DESC(_classes[i]._count == 0 && _classes[i]._unique == 0, "Dropping a class that holds features");
    }
    // Only ever shrinks the list; a count at or above its size leaves it as it is.
    if (count < _classes.size()) _classes.resize(count);
}

void FeatureSet::remove(const std::string& className, std::string_view feature, uint32_t count) {
    ASSERT_DESC(feature.size() < _lanes.size(), "Add with feature bigger than max allowed size (32)");
    remove(getClass(className), feature, count);
}

void FeatureSet::remove(ClassInfo& record, std::string_view feature, uint32_t count) {
    ASSERT_DESC(feature.size() < _lanes.size(), "Add with feature bigger than max allowed size (32)");
    uint32_t removed = 0;
    // removed receives what the lane took off the row, and that, not count, comes off the class
    // total; a true result means the class's row for the feature is gone.
    if (_lanes[feature.size()]->sub(feature, record.classIndex, count, removed)) {
        ASSERT_AS(record._unique > 0, "_unique > 0", "Removing unique below zero.");
        --record._unique;
    }
    ASSERT_AS(removed <= record._count, "count <= _count", "Removing more count than current count");
    record._count -= removed;
}

void FeatureSet::compact() {
    for (auto& lane : _lanes) lane->compact();
}

void FeatureSet::clear() {
    for (auto& lane : _lanes) lane->clear();
    _classes.clear();
}

uint64_t FeatureSet::writtenSize() const {
    uint64_t size = 2;
    // Mirrors write: 2 bytes for the class count, then per class a 4-byte name length, the name, a
    // 2-byte index and two 4-byte totals; a class named sport takes 4 + 5 + 2 + 4 + 4 = 19 bytes.
    for (const ClassInfo& record : _classes) size += 4 + record.name.size() + 2 + 4 + 4;
    for (const auto& lane : _lanes) size += lane->writtenSize();
    return size;
}

uint64_t FeatureSet::memoryUse() const {
    uint64_t bytes = util::heapBlockBytes(_classes.capacity() * sizeof(ClassInfo)) +
                     util::heapBlockBytes(_lanes.capacity() * sizeof(_lanes[0]));
    // The records themselves are in the vector's block counted above; only what each name keeps
    // outside its string is added.
    for (const ClassInfo& record : _classes) bytes += util::heapBytesOf(record.name);
    for (const auto& lane : _lanes) bytes += lane->memoryUse();
    return bytes;
}

uint64_t FeatureSet::growthBound(const uint64_t (&rows)[LANES]) const {
    // The lanes compact one after the other: the new rows of every lane are
    // there at once, pending or (no larger) in the lanes compacted already,
    // and one lane at a time takes its compaction's arrays. A compact lane
    // that gets no row stays as it is.
    uint64_t pending = 0;
    uint64_t compaction = 0;
    for (std::size_t n = 0; n < _lanes.size() && n < LANES; ++n) {
        if (rows[n] == 0 && _lanes[n]->isCompact()) continue;
        pending += _lanes[n]->pendingBound(rows[n]);
        compaction = std::max(compaction, _lanes[n]->compactionBound(rows[n]));
    }
    // Example: two lanes with pending bounds 100 and 200 and compaction bounds 50 and 80 give 300
    // + 80 = 380.
    return pending + compaction;
}

uint64_t FeatureSet::compactionBound() const {
    uint64_t largest = 0;
    // Each lane's compaction with no new rows; as lanes compact one at a time, only the largest of
    // them counts.
    for (const auto& lane : _lanes) largest = std::max(largest, lane->compactionBound(0));
    return largest;
}

void FeatureSet::write(std::vector<char>& out) const {
    using util::database::writePrimitive;
    // The class count goes out as 16 bits, and the class table before the lanes, which is the
    // order read and readClassTable expect.
    writePrimitive(std::back_inserter(out), static_cast<uint16_t>(_classes.size()));
    for (const ClassInfo& record : _classes) {
        writePrimitive(std::back_inserter(out), static_cast<uint32_t>(record.name.size()));
        util::database::writeBytes(out, record.name.data(), record.name.size());
        writePrimitive(std::back_inserter(out), record.classIndex);
        writePrimitive(std::back_inserter(out), record._count);
        writePrimitive(std::back_inserter(out), record._unique);
    }
    for (const auto& lane : _lanes) lane->write(out);
}

void FeatureSet::readClassTable(util::database::DataView& reader) {
    const uint16_t classes = reader.getNextPrimitive<uint16_t>();
    // Nothing is checked here: names, indexes and totals are checked by checkClasses and
    // checkTotals once the lanes have been read.
    _classes.reserve(classes);
    for (uint16_t i = 0; i < classes; ++i) {
        ClassInfo record;
        record.name = reader.getNextString();
        record.classIndex = reader.getNextPrimitive<uint16_t>();
        record._count = reader.getNextPrimitive<uint32_t>();
        record._unique = reader.getNextPrimitive<uint32_t>();
        _classes.push_back(std::move(record));
    }
}

namespace {

// A slot for every class and a spare one for rows of class indexes outside
// the table, so that the lanes need not branch on the index before they
// count a row.
struct ClassSums : std::vector<ClassTotals> {
    // The spare slot is the one at index classes, after the last class.
    explicit ClassSums(std::size_t classes) : std::vector<ClassTotals>(classes + 1, ClassTotals{0, 0}) {}
};

}  // namespace

const char* FeatureSet::checkClasses() const {
    std::unordered_set<std::string_view> names;
    names.reserve(_classes.size());
    for (std::size_t i = 0; i < _classes.size(); ++i) {
        const ClassInfo& record = _classes[i];
        if (record.name.empty()) return "A class has an empty name.";
        // The set holds views of the names in _classes, which stay in place for as long as the set
        // is used.
        if (!names.insert(record.name).second) return "Two classes have the same name.";
        if (record.classIndex != i) return "A class index differs from the position of its class.";
    }
    return nullptr;
}

const char* FeatureSet::checkTotals(const ClassTotals* totals, uint64_t countSum) const {
    uint64_t classSum = 0;
    for (std::size_t i = 0; i < _classes.size(); ++i) {
        // totals holds what the lanes counted for each class while reading; it must match the
        // stored record exactly.
        if (totals[i].count != _classes[i]._count) return "The total count of a class differs from its rows.";
        if (totals[i].unique != _classes[i]._unique) return "The unique feature count of a class differs from its rows.";
        classSum += _classes[i]._count;
    }
    // Each total equals what its rows add up to modulo 2^32; all of them
    // together fall short of all rows exactly when one of them wrapped.
    if (countSum != classSum) return "The counts of a class add up to more than 4294967295.";
    return nullptr;
}

const char* FeatureSet::read(util::database::DataView& reader) {
    // Clearing first means a read that stops part way leaves what was read so far, not the former
    // contents.
    clear();
    readClassTable(reader);
    const char* fault = checkClasses();
    ClassSums sums(_classes.size());
    uint64_t countSum = 0;
    // readClassTable reads the class count as 16 bits, so this narrowing never drops a class.
    const uint16_t classCount = static_cast<uint16_t>(_classes.size());
    // Every lane is read even after a fault, so that data cut short is
    // reported as such whatever else is wrong with it.
    for (auto& lane : _lanes) {
        const char* reason = lane->read(reader, classCount, sums.data(), countSum);
        // A fault in the class table wins, then the first lane's fault; the totals are checked
        // only when neither found one.
        if (!fault) fault = reason;
    }
    return fault ? fault : checkTotals(sums.data(), countSum);
}

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
