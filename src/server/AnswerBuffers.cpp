#include "server/AnswerBuffers.h"

#include <new>
#include <system_error>
#include <utility>

#include "foundation/platform/memory/FreedMemory.h"
#include "server/RequestBudget.h"

namespace borvane {
namespace quarvel {

namespace {

// The most buffers kept: few answers are larger than a few megabytes at
// once, and a search of so many costs nothing.
constexpr std::size_t KEPT = 64;

}  // namespace

AnswerBuffers::AnswerBuffers(RequestBudget& budget, uint64_t limit, std::chrono::milliseconds idleDelay)
    : _budget(budget), _limit(limit), _idleDelay(idleDelay) {}

AnswerBuffers::~AnswerBuffers() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _ending = true;
    }
    _changed.notify_all();
    if (_watcher.joinable()) _watcher.join();
}

std::string AnswerBuffers::take(std::size_t least, std::size_t most) {
    const std::lock_guard<std::mutex> lock(_mutex);
    std::size_t best = _kept.size();
    for (std::size_t i = 0; i < _kept.size(); ++i) {
        const std::size_t room = _kept[i].capacity();
        if (room >= least && room <= most && (best == _kept.size() || room < _kept[best].capacity())) best = i;
    }
    if (best == _kept.size()) return std::string();
    ++_moves;
    return takeOut(best);
}

std::string AnswerBuffers::takeOut(std::size_t index) {
    std::string buffer;
    buffer.swap(_kept[index]);
    _kept[index].swap(_kept.back());
    _kept.pop_back();
    const uint64_t bytes = bytesOf(buffer.capacity());
    _keptBytes -= bytes;
    _budget.give(bytes);
    return buffer;
}

void AnswerBuffers::keep(std::string&& buffer) noexcept {
    std::string dropped;
    buffer.clear();
    const uint64_t bytes = bytesOf(buffer.capacity());
    if (!isLarge(buffer.capacity())) {
        dropped.swap(buffer);
        return;
    }
    std::unique_lock<std::mutex> lock(_mutex);
    if (_ending || _keptBytes + bytes > _limit || _kept.size() == KEPT || !watching()) {
        lock.unlock();
        dropped.swap(buffer);
        return;
    }
    try {
        if (_kept.capacity() == 0) _kept.reserve(KEPT);
    } catch (const std::bad_alloc&) {
        lock.unlock();
        dropped.swap(buffer);
        return;
    }
    // Kept only while requests may have the room it takes.
    if (!_budget.tryTakeWithin(bytes)) {
        lock.unlock();
        dropped.swap(buffer);
        return;
    }
    _kept.emplace_back(std::move(buffer));
    _keptBytes += bytes;
    ++_moves;
    // The watcher waits for the large requests to end; while one is served,
    // the end of the last one wakes it.
    const bool wake = _large == 0;
    lock.unlock();
    if (wake) _changed.notify_all();
}

uint64_t AnswerBuffers::keptBytes() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _keptBytes;
}

void AnswerBuffers::largeRequestBegins() noexcept {
    // No need to wake the watcher: one waiting out the delay finds that
    // something moved when it ends, and waits for the large requests to end.
    const std::lock_guard<std::mutex> lock(_mutex);
    ++_large;
    ++_moves;
}

void AnswerBuffers::largeRequestEnds() noexcept {
    std::unique_lock<std::mutex> lock(_mutex);
    --_large;
    ++_moves;
    _freed = true;
    if (!watching()) {
        giveBack(lock);
        return;
    }
    // The watcher matters once the last large request has ended.
    const bool wake = _large == 0;
    lock.unlock();
    if (wake) _changed.notify_all();
}

bool AnswerBuffers::watching() {
    if (_started) return true;
    // Without a thread of its own (the system has none to give), nothing is
    // kept and the heap gives back at once what a request freed.
    try {
        _watcher = std::thread(&AnswerBuffers::watch, this);
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    _started = true;
    return true;
}

void AnswerBuffers::watch() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_ending) {
        if (_large > 0 || (_kept.empty() && !_freed)) {
            _changed.wait(lock);
            continue;
        }
        // No large request, and something to give back: once it has stayed
        // so for the delay.
        const uint64_t moves = _moves;
        if (_changed.wait_for(lock, _idleDelay, [&] { return _ending || _moves != moves; })) continue;
        giveBack(lock);
    }
}

std::vector<std::string> AnswerBuffers::takeKept() {
    std::vector<std::string> kept;
    kept.swap(_kept);
    _budget.give(_keptBytes);
    _keptBytes = 0;
    return kept;
}

bool AnswerBuffers::drop(uint64_t bytes) noexcept {
    // Freed once the lock is let go.
    std::string dropped[KEPT];
    std::size_t count = 0;
    const std::lock_guard<std::mutex> lock(_mutex);
    if (_kept.empty() || _keptBytes < bytes) return false;
    uint64_t freed = 0;
    while (freed < bytes || count == 0) {
        const uint64_t missing = bytes - std::min(bytes, freed);
        std::size_t chosen = 0;
        for (std::size_t i = 1; i < _kept.size(); ++i) {
            const uint64_t room = bytesOf(_kept[i].capacity());
            const uint64_t best = bytesOf(_kept[chosen].capacity());
            // The smallest that covers what is missing, else the largest.
            const bool covers = room >= missing;
            const bool bestCovers = best >= missing;
            if (covers ? !bestCovers || room < best : !bestCovers && room > best) chosen = i;
        }
        freed += bytesOf(_kept[chosen].capacity());
        dropped[count++] = takeOut(chosen);
    }
    return true;
}

void AnswerBuffers::giveBack(std::unique_lock<std::mutex>& lock) {
    std::vector<std::string> kept = takeKept();
    _freed = false;
    lock.unlock();
    kept.clear();
    platform::memory::returnFreedMemory();
    lock.lock();
}

}  // namespace quarvel
}  // namespace borvane
