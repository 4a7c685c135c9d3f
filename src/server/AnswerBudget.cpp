#include "server/AnswerBudget.h"

#include <algorithm>
#include <cstdio>

namespace borvane {
namespace quarvel {

AnswerBudgetException::AnswerBudgetException(uint64_t limit) {
    std::snprintf(_message, sizeof _message,
                  "The answer would pass the %llu bytes that the answers being built may take together.",
                  static_cast<unsigned long long>(limit));
}

void AnswerBudget::take(uint64_t bytes) {
    uint64_t used = _inUse.load(std::memory_order_relaxed);
    do {
        if (bytes > _limit || used > _limit - bytes) throw AnswerBudgetException(_limit);
    } while (!_inUse.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
}

uint64_t answerBudgetFor(uint64_t totalPhysical) { return std::min(totalPhysical / 4, ANSWER_BUDGET_CAP); }

void AnswerText::grow(std::size_t n) {
    const uint64_t needed = static_cast<uint64_t>(_text.size()) + n;
    // Doubling keeps the moves few; beyond what the address space holds,
    // only what is needed is asked for.
    uint64_t room = std::max(needed, 2 * static_cast<uint64_t>(_text.capacity()));
    if (room >= SIZE_MAX) room = needed;
    if (room >= SIZE_MAX) throw std::bad_alloc();
    const uint64_t bytes = room + 1;
    const uint64_t old = _held.held();
    // The new buffer is counted before it exists, the old one until it is
    // gone.
    _held.take(bytes);
    try {
        _text.reserve(static_cast<std::size_t>(room));
    } catch (const std::bad_alloc&) {
        _held.give(bytes);
        throw;
    }
    _held.give(old);
}

}  // namespace quarvel
}  // namespace borvane
