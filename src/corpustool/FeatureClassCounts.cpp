/*
 * Counts every feature per class over a corpus's extracted documents, laid out either as a dense
 * features-by-classes table or, when that would pass denseCells, as one row per feature holding
 * only the classes whose documents contain it, sorted by class. count fixes the layout for all
 * documents and adds them all; subtract and add then take a batch of documents out and put it
 * back, keeping each class's total and number of distinct features. Changes run on several threads
 * that claim documents in blocks and update cells atomically. row reads one feature's counts over
 * all classes.
 */
#include "corpustool/FeatureClassCounts.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "corpustool/OnThreads.h"
#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {
namespace {

// Below this many entries a thread of its own costs more than it saves.
constexpr std::size_t ENTRIES_PER_THREAD = 1 << 15;

// Documents a thread takes at a time.
constexpr std::size_t DOCUMENTS_PER_TAKE = 4;

// Cells are changed in random places of a large table; asking for the cell
// of the entry this many ahead overlaps the waits.
constexpr std::ptrdiff_t PREFETCH_DISTANCE = 8;

}  // namespace

void FeatureClassCounts::count(const CorpusFeatures& features, uint32_t threads, uint64_t denseCells) {
    const std::vector<std::size_t>& starts = features.classStarts();
    // Class c's documents are starts[c] up to starts[c + 1], so there is one class fewer than
    // starts.
    ASSERT_DESC(!starts.empty() && starts.size() - 1 <= std::numeric_limits<uint16_t>::max(),
                "Counting more classes than a classifier holds");
    ASSERT_DESC(threads > 0, "Counting on no thread");
    _classes = static_cast<uint16_t>(starts.size() - 1);
    const std::size_t F = features.features();
    _totals.assign(_classes, 0);
    _exactTotals.assign(_classes, 0);
    _unique.assign(_classes, 0);
    // With 100000 features and 20 classes the dense table needs 2000000 cells and is used only
    // when denseCells allows that many.
    _dense = static_cast<uint64_t>(F) * _classes <= denseCells;
    _table.clear();
    _rowStarts.clear();
    _cellClasses.clear();
    _cellCounts.clear();

    // Every document in class order, the order the sparse rows below rely on.
    std::vector<ClassDocument> all;
    all.reserve(features.documents());
    std::size_t entries = 0;
    for (uint16_t c = 0; c < _classes; ++c) {
        for (std::size_t d = starts[c]; d < starts[c + 1]; ++d) {
            all.push_back(ClassDocument{d, c});
            entries += features.size(d);
        }
    }
    // Kept as the most threads a later add or subtract may use.
    _threads = threadsFor(entries, ENTRIES_PER_THREAD, threads);

    if (_dense) {
        _table.assign(F * _classes, 0);
    } else {
        // Documents come class by class, so each feature's cells are made
        // in class order: first the number of cells of every feature, then
        // the cells.
        constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
        // Documents of one class are consecutive, so remembering the last class per feature skips
        // a repeat of the same class without a search.
        std::vector<uint32_t> lastClass(F, NONE);
        // next[id + 1] counts the cells of feature id; after the running sum next[id] is the row's
        // start: cells of feature 0 in classes 0 and 2 and feature 1 in class 1 give counts 0, 2,
        // 1 and starts 0, 2, 3.
        std::vector<std::size_t> next(F + 1, 0);
        for (const ClassDocument& document : all) {
            for (const FeatureEntry* entry = features.begin(document.document);
                 entry != features.end(document.document); ++entry) {
                if (lastClass[entry->id] == document.classIndex) continue;
                lastClass[entry->id] = document.classIndex;
                ++next[entry->id + 1];
            }
        }
        for (std::size_t id = 0; id < F; ++id) next[id + 1] += next[id];
        // Copied before next becomes the fill cursor of the second pass.
        _rowStarts = next;
        _cellClasses.resize(next[F]);
        _cellCounts.assign(next[F], 0);
        // The second pass repeats the same skips, so it fills exactly next[F] cells.
        std::fill(lastClass.begin(), lastClass.end(), NONE);
        for (const ClassDocument& document : all) {
            for (const FeatureEntry* entry = features.begin(document.document);
                 entry != features.end(document.document); ++entry) {
                if (lastClass[entry->id] == document.classIndex) continue;
                lastClass[entry->id] = document.classIndex;
                // Classes arrive in rising order, so every row is sorted, as the binary search in
                // cell requires.
                _cellClasses[next[entry->id]++] = document.classIndex;
            }
        }
    }
    add(features, all);
}

uint32_t& FeatureClassCounts::cell(uint32_t id, uint16_t classIndex) {
    // Row id of the dense table starts at id times the number of classes.
    if (_dense) return _table[static_cast<std::size_t>(id) * _classes + classIndex];
    std::size_t first = _rowStarts[id];
    const std::size_t last = _rowStarts[id + 1];
    // Most features are in a class or two: a short row is walked.
    if (last - first > 8) {
        first = static_cast<std::size_t>(
            std::lower_bound(_cellClasses.begin() + static_cast<std::ptrdiff_t>(first),
                             _cellClasses.begin() + static_cast<std::ptrdiff_t>(last), classIndex) -
            _cellClasses.begin());
    }
    while (first < last && _cellClasses[first] < classIndex) ++first;
    ASSERT_DESC(first < last && _cellClasses[first] == classIndex, "A count of a class that no document fills");
    return _cellCounts[first];
}

void FeatureClassCounts::prefetch(uint32_t id, uint16_t classIndex) const {
    if (_dense) {
        // In the sparse layout only the row's start is fetched ahead, not its cell.
        __builtin_prefetch(&_table[static_cast<std::size_t>(id) * _classes + classIndex]);
    } else {
        __builtin_prefetch(&_rowStarts[id]);
    }
}

void FeatureClassCounts::add(const CorpusFeatures& features, const std::vector<ClassDocument>& documents) {
    change(features, documents, true);
}

void FeatureClassCounts::subtract(const CorpusFeatures& features, const std::vector<ClassDocument>& documents) {
    change(features, documents, false);
}

void FeatureClassCounts::change(const CorpusFeatures& features, const std::vector<ClassDocument>& documents,
                                bool adding) {
    std::size_t entries = 0;
    for (const ClassDocument& document : documents) entries += features.size(document.document);
    // This batch's own entry total may call for fewer threads than _threads.
    const uint32_t threads = threadsFor(entries, ENTRIES_PER_THREAD, _threads);
    // Threads take documents by turns and change the cells atomically, so
    // that a cell changed by several reaches the same count, and exactly one
    // of them sees it leave or reach 0. Each keeps what it changed of every
    // class's figures, exactly.
    std::vector<std::vector<uint64_t>> totals(threads, std::vector<uint64_t>(_classes, 0));
    std::vector<std::vector<int64_t>> unique(threads, std::vector<int64_t>(_classes, 0));
    // A cell of a class whose counts passed 32 bits may have wrapped: what it
    // held before a change then says nothing about the change.
    std::vector<uint8_t> wrapped(_classes);
    for (uint16_t c = 0; c < _classes; ++c) wrapped[c] = _exactTotals[c] > std::numeric_limits<uint32_t>::max();
    std::atomic<std::size_t> next{0};
    onThreads(threads, [&](uint32_t share) {
        std::vector<uint64_t>& total = totals[share];
        std::vector<int64_t>& distinct = unique[share];
        for (;;) {
            // Each fetch_add hands one thread the next 4 documents; a start past the end ends that
            // thread.
            const std::size_t first = next.fetch_add(DOCUMENTS_PER_TAKE, std::memory_order_relaxed);
            if (first >= documents.size()) return;
            const std::size_t last = std::min(first + DOCUMENTS_PER_TAKE, documents.size());
            for (std::size_t d = first; d < last; ++d) {
                const uint16_t c = documents[d].classIndex;
                const FeatureEntry* const end = features.end(documents[d].document);
                for (const FeatureEntry* entry = features.begin(documents[d].document); entry != end; ++entry) {
                    // Asks for the cell of the entry 8 ahead in the same document.
                    if (end - entry > PREFETCH_DISTANCE) prefetch(entry[PREFETCH_DISTANCE].id, c);
                    uint32_t& held = cell(entry->id, c);
                    // Each thread's own total, exact in 64 bits, needs no atomic.
                    total[c] += entry->count;
                    if (adding) {
                        // Only the thread whose add found the cell at 0 counts the feature as new
                        // in the class.
                        if (__atomic_fetch_add(&held, entry->count, __ATOMIC_RELAXED) == 0) ++distinct[c];
                    } else {
                        const uint32_t before = __atomic_fetch_sub(&held, entry->count, __ATOMIC_RELAXED);
                        ASSERT_DESC(wrapped[c] || before >= entry->count, "Taking out more than was counted");
                        // Only the thread whose subtraction brings the cell to 0 counts the
                        // feature as gone.
                        if (before == entry->count) --distinct[c];
                    }
                }
            }
        }
    });
    for (uint32_t share = 0; share < threads; ++share) {
        for (uint16_t c = 0; c < _classes; ++c) {
            const uint64_t changed = totals[share][c];
            // Exact totals stay in 64 bits; _totals keeps only their low 32 bits, and
            // firstClassPast32Bits finds a class where these differ.
            _exactTotals[c] = adding ? _exactTotals[c] + changed : _exactTotals[c] - changed;
            _totals[c] = static_cast<uint32_t>(_exactTotals[c]);
            // The threads' signed changes are summed, so a feature added by one thread and removed
            // by another cancels.
            _unique[c] = static_cast<uint32_t>(static_cast<int64_t>(_unique[c]) + unique[share][c]);
        }
    }
}

// Returns the number of classes when no class passes 32 bits.
uint16_t FeatureClassCounts::firstClassPast32Bits() const {
    uint16_t c = 0;
    while (c < _classes && _exactTotals[c] <= std::numeric_limits<uint32_t>::max()) ++c;
    return c;
}

// Dense rows are returned in place; a sparse row is spread into scratch, which must hold one count
// per class. Zero cells, as left by subtract, count in neither classesWithFeature nor total.
const uint32_t* FeatureClassCounts::row(uint32_t id, uint32_t* scratch, uint16_t& classesWithFeature,
                                        uint64_t& total) const {
    uint16_t known = 0;
    uint64_t sum = 0;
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
