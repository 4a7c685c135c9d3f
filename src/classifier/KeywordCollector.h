#pragma once

#include <cstdint>

#include <boost/heap/priority_queue.hpp>

#include "classifier/Keyword.h"

namespace borvane {
namespace classifier {

// Keeps the most probable keywords of one keyword call: at most maxKeywords,
// each strictly above minimumProbability, in a heap whose top is the least
// probable one. Belongs to one caller and one thread.
class KeywordCollector {
public:
    using Heap = boost::heap::priority_queue<Keyword, boost::heap::compare<KeywordHeapOrder>>;

    // maxKeywords 0 collects nothing.
    KeywordCollector(uint64_t maxKeywords, double minimumProbability)
        : _maxKeywords(maxKeywords), _minimumProbability(minimumProbability) {}

    uint64_t maxKeywords() const { return _maxKeywords; }
    double minimumProbability() const { return _minimumProbability; }

    // Admission of a candidate whose probability is already above the
    // minimum: pushed while there is room, otherwise it replaces the top
    // when it is strictly more probable, else it is dropped.
    void offer(const Keyword& candidate);

    // The collected keywords; pop() takes the least probable first. The
    // heap's own iteration gives its array in heap order (see popKeywordHeap).
    Heap& heap() { return _heap; }
    const Heap& heap() const { return _heap; }
    bool empty() const { return _heap.empty(); }
    std::size_t size() const { return _heap.size(); }
    const Keyword& top() const { return _heap.top(); }
    void pop() { _heap.pop(); }

private:
    Heap _heap;
    uint64_t _maxKeywords;
    double _minimumProbability;
};

// The standard heap pop in keyword order over [first, last): moves the least
// probable keyword to last - 1 and restores the heap on the rest.
void popKeywordHeap(Keyword* first, Keyword* last);

}  // namespace classifier
}  // namespace borvane
