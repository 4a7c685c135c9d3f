#include "corpustool/FeatureClassCounts.h"

#include <algorithm>
#include <limits>

#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {
namespace {

// Entries are counted in random places of a large table; asking for the
// place of the entry this many ahead overlaps the waits.
constexpr std::ptrdiff_t PREFETCH_DISTANCE = 8;

}  // namespace

void FeatureClassCounts::count(const CorpusFeatures& features, uint64_t denseCells) {
    const std::vector<std::size_t>& starts = features.classStarts();
    ASSERT_DESC(!starts.empty() && starts.size() - 1 <= std::numeric_limits<uint16_t>::max(),
                "Counting more classes than a classifier holds");
    _classes = static_cast<uint16_t>(starts.size() - 1);
    const std::size_t F = features.features();
    _totals.assign(_classes, 0);
    _unique.assign(_classes, 0);
    _dense = static_cast<uint64_t>(F) * _classes <= denseCells;
    _table.clear();
    _rowStarts.clear();
    _cellClasses.clear();
    _cellCounts.clear();

    if (_dense) {
        _table.assign(F * _classes, 0);
    } else {
        // Documents come class by class, so each feature's cells are made
        // in class order: first the number of cells of every feature, then
        // the cells.
        constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
        std::vector<uint32_t> lastClass(F, NONE);
        std::vector<std::size_t> next(F + 1, 0);
        for (uint16_t c = 0; c < _classes; ++c) {
            for (std::size_t d = starts[c]; d < starts[c + 1]; ++d) {
                for (const FeatureEntry* entry = features.begin(d); entry != features.end(d); ++entry) {
                    if (lastClass[entry->id] == c) continue;
                    lastClass[entry->id] = c;
                    ++next[entry->id + 1];
                }
            }
        }
        for (std::size_t id = 0; id < F; ++id) next[id + 1] += next[id];
        _rowStarts = next;
        _cellClasses.resize(next[F]);
        _cellCounts.assign(next[F], 0);
        std::fill(lastClass.begin(), lastClass.end(), NONE);
        for (uint16_t c = 0; c < _classes; ++c) {
            for (std::size_t d = starts[c]; d < starts[c + 1]; ++d) {
                for (const FeatureEntry* entry = features.begin(d); entry != features.end(d); ++entry) {
                    if (lastClass[entry->id] == c) continue;
                    lastClass[entry->id] = c;
                    _cellClasses[next[entry->id]++] = c;
                }
            }
        }
    }
    for (uint16_t c = 0; c < _classes; ++c) {
        for (std::size_t d = starts[c]; d < starts[c + 1]; ++d) add(features.begin(d), features.end(d), c);
    }
}

uint32_t& FeatureClassCounts::cell(uint32_t id, uint16_t classIndex) {
    if (_dense) return _table[static_cast<std::size_t>(id) * _classes + classIndex];
    const auto first = _cellClasses.begin() + static_cast<std::ptrdiff_t>(_rowStarts[id]);
    const auto last = _cellClasses.begin() + static_cast<std::ptrdiff_t>(_rowStarts[id + 1]);
    const auto found = std::lower_bound(first, last, classIndex);
    ASSERT_DESC(found != last && *found == classIndex, "A count of a class that no document fills");
    return _cellCounts[static_cast<std::size_t>(found - _cellClasses.begin())];
}

void FeatureClassCounts::prefetch(const FeatureEntry* entry, const FeatureEntry* end) const {
    if (entry >= end) return;
    if (_dense) {
        __builtin_prefetch(&_table[static_cast<std::size_t>(entry->id) * _classes]);
    } else {
        __builtin_prefetch(&_rowStarts[entry->id]);
    }
}

void FeatureClassCounts::add(const FeatureEntry* begin, const FeatureEntry* end, uint16_t classIndex) {
    uint32_t& total = _totals[classIndex];
    uint32_t& unique = _unique[classIndex];
    for (const FeatureEntry* entry = begin; entry != end; ++entry) {
        prefetch(entry + PREFETCH_DISTANCE, end);
        uint32_t& held = cell(entry->id, classIndex);
        if (held == 0) ++unique;
        held += entry->count;
        total += entry->count;
    }
}

void FeatureClassCounts::subtract(const FeatureEntry* begin, const FeatureEntry* end, uint16_t classIndex) {
    uint32_t& total = _totals[classIndex];
    uint32_t& unique = _unique[classIndex];
    for (const FeatureEntry* entry = begin; entry != end; ++entry) {
        prefetch(entry + PREFETCH_DISTANCE, end);
        uint32_t& held = cell(entry->id, classIndex);
        ASSERT_DESC(held >= entry->count, "Taking out more than was counted");
        held -= entry->count;
        if (held == 0) --unique;
        total -= entry->count;
    }
}

const uint32_t* FeatureClassCounts::row(uint32_t id, uint32_t* scratch, uint16_t& classesWithFeature,
                                        uint32_t& total) const {
    uint16_t known = 0;
    uint32_t sum = 0;
    if (_dense) {
        const uint32_t* counts = _table.data() + static_cast<std::size_t>(id) * _classes;
        for (uint16_t c = 0; c < _classes; ++c) {
            if (counts[c] == 0) continue;
            ++known;
            sum += counts[c];
        }
        classesWithFeature = known;
        total = sum;
        return counts;
    }
    std::fill(scratch, scratch + _classes, 0u);
    for (std::size_t i = _rowStarts[id]; i < _rowStarts[id + 1]; ++i) {
        if (_cellCounts[i] == 0) continue;
        scratch[_cellClasses[i]] = _cellCounts[i];
        ++known;
        sum += _cellCounts[i];
    }
    classesWithFeature = known;
    total = sum;
    return scratch;
}

}  // namespace classifier
}  // namespace borvane
