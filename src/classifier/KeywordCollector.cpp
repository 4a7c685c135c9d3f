/*
 * Admits keywords to a bounded heap and pops that heap's array with the same ordering.
 */
#include "classifier/KeywordCollector.h"

#include <algorithm>

namespace borvane {
namespace classifier {

void KeywordCollector::offer(const Keyword& candidate) {
    if (_maxKeywords == 0) return;
    if (static_cast<uint64_t>(_heap.size()) < _maxKeywords) {
        _heap.push(candidate);
    } else if (candidate.probability > _heap.top().probability) {
        _heap.pop();
        _heap.push(candidate);
    }
}

void popKeywordHeap(Keyword* first, Keyword* last) { std::pop_heap(first, last, KeywordHeapOrder()); }

}  // namespace classifier
}  // namespace borvane
