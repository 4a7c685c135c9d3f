#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corpustool/CorpusFeatures.h"

namespace borvane {
namespace classifier {

// The count of every feature in every class, with each class's total count
// and number of features: what a classifier trained on the same documents
// holds, without the features' bytes. A full features x classes table while
// that has at most denseCells cells; beyond, only the cells that some
// document fills, feature by feature in class order, so that a thousand
// classes by a million features cost what the documents hold and not four
// gigabytes. Counts are unsigned 32-bit, as a classifier's are; beside each
// class's total they keep its exact total, which tells whether the counts
// describe a classifier at all (one refuses counts past 32 bits). Counts
// that passed 32 bits on the way, with all documents counted, are exact again
// once they are back within 32 bits.
//
// Adding and subtracting run on up to the given number of threads, which
// change the counts atomically, so the counts never depend on the threads.
// Reading is for one thread at a time, or for many while nothing changes.
class FeatureClassCounts {
public:
    // 64 MB of counts.
    static constexpr uint64_t DENSE_CELLS = uint64_t(1) << 24;

    // A document of features and its class.
    struct ClassDocument {
        std::size_t document;
        uint16_t classIndex;
    };

    // Counts every document of features into its class.
    void count(const CorpusFeatures& features, uint32_t threads, uint64_t denseCells = DENSE_CELLS);

    bool dense() const { return _dense; }
    uint16_t classes() const { return _classes; }
    // Per class: the total of its counts and the number of features whose
    // count in it is above 0 (not to be trusted for a class whose counts
    // passed 32 bits, which no classifier holds).
    const std::vector<uint32_t>& totals() const { return _totals; }
    const std::vector<uint32_t>& unique() const { return _unique; }
    // Per class: the sum of its counts, however large.
    const std::vector<uint64_t>& exactTotals() const { return _exactTotals; }
    // The first class whose exact total passes 32 bits, or classes() when
    // every total fits.
    uint16_t firstClassPast32Bits() const;

    // Takes documents' entries out of their classes, or puts them back. A
    // subtracted document must have been counted (no count goes below 0).
    void subtract(const CorpusFeatures& features, const std::vector<ClassDocument>& documents);
    void add(const CorpusFeatures& features, const std::vector<ClassDocument>& documents);

    // The counts of feature id in every class (a full table's own row, or
    // scratch, which has a slot per class, filled); classesWithFeature gets
    // the number of classes whose count is above 0 and total their sum.
    const uint32_t* row(uint32_t id, uint32_t* scratch, uint16_t& classesWithFeature, uint64_t& total) const;

private:
    uint32_t& cell(uint32_t id, uint16_t classIndex);
    // Asks the memory for a cell that is about to change.
    void prefetch(uint32_t id, uint16_t classIndex) const;
    void change(const CorpusFeatures& features, const std::vector<ClassDocument>& documents, bool adding);

    uint32_t _threads = 1;
    bool _dense = true;
    uint16_t _classes = 0;
    std::vector<uint32_t> _totals;
    std::vector<uint64_t> _exactTotals;
    std::vector<uint32_t> _unique;
    // The full table, feature by feature.
    std::vector<uint32_t> _table;
    // The filled cells: feature id's cells are [_rowStarts[id],
    // _rowStarts[id + 1]), ordered by class.
    std::vector<std::size_t> _rowStarts;
    std::vector<uint16_t> _cellClasses;
    std::vector<uint32_t> _cellCounts;
};

}  // namespace classifier
}  // namespace borvane
