#include "server/RequestBudget.h"

#include <algorithm>
#include <cstdio>

namespace borvane {
namespace quarvel {

RequestBudgetException::RequestBudgetException(uint64_t limit) {
    std::snprintf(_message, sizeof _message,
                  "The request and its answer would pass the %llu bytes that the requests being served and their "
                  "answers may take together.",
                  static_cast<unsigned long long>(limit));
}

bool RequestBudget::tryTakeWithin(uint64_t bytes) noexcept {
    uint64_t used = _inUse.load(std::memory_order_relaxed);
    do {
        if (bytes > _limit || used > _limit - bytes) return false;
    } while (!_inUse.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

bool RequestBudget::tryTake(uint64_t bytes) noexcept {
    while (!tryTakeWithin(bytes)) {
        // Buffers kept for later answers make room for a request that needs
        // it now: as many as make up what it lacks (others may take or give
        // meanwhile, so it is looked at again).
        const uint64_t used = inUse();
        if (bytes > _limit || !_buffers.drop(used + bytes - std::min(_limit, used + bytes))) return false;
    }
    return true;
}

uint64_t requestBudgetFor(uint64_t totalPhysical) { return std::min(totalPhysical / 4, REQUEST_BUDGET_CAP); }

RequestMemory::RequestMemory(RequestBudget* budget) : _budget(budget) {}

RequestMemory::~RequestMemory() {
    if (!_budget) return;
    _budget->give(_fromBudget);
    // The heap keeps what large requests freed, in the arena of each thread
    // that served one, unless it is handed back.
    if (_large) _budget->buffers().largeRequestEnds();
}

bool RequestMemory::recount(uint64_t held, uint64_t floor, bool inUse) noexcept {
    const uint64_t counted = std::max(held, floor);
    const uint64_t past = counted > REQUEST_SHARE ? counted - REQUEST_SHARE : 0;
    bool fits = true;
    if (_budget && past > _fromBudget) {
        const uint64_t more = past - _fromBudget;
        fits = _budget->tryTake(more);
        if (!fits) {
            _refused = true;
            if (!inUse) return false;
            _budget->takeInUse(more);
        }
        _drewOnBudget = true;
    } else if (_budget && past < _fromBudget) {
        _budget->give(_fromBudget - past);
    }
    if (_budget) _fromBudget = past;
    _held = held;
    _floor = floor;
    if (_budget && !_large && counted >= LARGE_REQUEST) {
        _large = true;
        _budget->buffers().largeRequestBegins();
    }
    return fits;
}

void RequestMemory::take(uint64_t bytes) {
    if (!recount(_held + bytes, _floor, false)) throw RequestBudgetException(_budget->limit());
}

void RequestMemory::give(uint64_t bytes) noexcept { recount(_held - bytes, _floor, true); }

RequestMemory::Reservation::Reservation(RequestMemory& memory, uint64_t bytes)
    : _memory(memory), _previous(memory._floor) {
    if (!memory.recount(memory._held, memory.counted() + bytes, false)) {
        throw RequestBudgetException(memory._budget->limit());
    }
}

RequestMemory::Reservation::~Reservation() { _memory.recount(_memory._held, _previous, true); }

bool RequestMemory::charge(std::size_t bytes) noexcept {
    _parser += bytes;
    return recount(_held + bytes, _floor, true);
}

void RequestMemory::credit(std::size_t bytes) noexcept {
    // A block taken before the count began is none of the request's.
    const uint64_t counted = std::min<uint64_t>(bytes, _parser);
    _parser -= counted;
    give(counted);
}

std::string takeBuffer(HeldBytes& held, AnswerBuffers* buffers, std::size_t least) {
    std::string buffer;
    if (buffers && AnswerBuffers::isLarge(least)) {
        buffer = buffers->take(least, least <= SIZE_MAX / 2 ? 2 * least : SIZE_MAX);
    }
    const uint64_t bytes = AnswerBuffers::bytesOf(std::max(buffer.capacity(), least));
    try {
        held.take(bytes);
    } catch (const RequestBudgetException&) {
        if (buffers) buffers->keep(std::move(buffer));
        throw;
    }
    try {
        if (buffer.capacity() < least) buffer.reserve(least);
    } catch (const std::bad_alloc&) {
        held.give(bytes);
        throw;
    }
    return buffer;
}

void AnswerText::grow(std::size_t n) {
    const uint64_t needed = static_cast<uint64_t>(size()) + n;
    // Doubling keeps the moves few; beyond what the address space holds,
    // only what is needed is asked for.
    uint64_t room = std::max(needed, 2 * static_cast<uint64_t>(capacity()));
    if (room >= SIZE_MAX) room = needed;
    if (room >= SIZE_MAX) throw std::bad_alloc();
    const uint64_t old = _held.held();
    if (!_isLarge && !AnswerBuffers::isLarge(static_cast<std::size_t>(room))) {
        const uint64_t bytes = room + 1;
        // The new buffer is counted before it exists, the old one until it
        // is gone.
        _held.take(bytes);
        try {
            _small.reserve(static_cast<std::size_t>(room));
        } catch (const std::bad_alloc&) {
            _held.give(bytes);
            throw;
        }
        _held.give(old);
        return;
    }
    std::string buffer = takeBuffer(_held, _buffers, static_cast<std::size_t>(room));
    buffer.append(c_str(), size());
    if (_isLarge) {
        _large.swap(buffer);
        if (_buffers) _buffers->keep(std::move(buffer));
        std::string().swap(buffer);
    } else {
        _large.swap(buffer);
        _small.clear();
        _isLarge = true;
    }
    _held.give(old);
}

void AnswerText::clear() {
    _small.clear();
    if (_isLarge) {
        if (_buffers) _buffers->keep(std::move(_large));
        std::string().swap(_large);
        _isLarge = false;
    }
    _held.give(_held.held());
}

}  // namespace quarvel
}  // namespace borvane
