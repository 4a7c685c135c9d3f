/*
 * Keeps the counts of fixed-length tokens in two parts: a sorted byte array of chunks searched by
 * binary search, and a sorted map of tokens added since the last compaction. add and sub change an
 * existing chunk in place, leaving chunks at 0 behind and tallying them in _zeroCount, and
 * otherwise change the pending map. compact and compactedCopy merge both sorted sources into one
 * chunk array without zero counts. _total follows every change so add can refuse an overflow
 * before touching anything, and read rebuilds both counters from raw bytes.
 */
#include "classifier/storage/MemoryLane.h"

#include <algorithm>

#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {
namespace {

// memcmp over n bytes; n may be 0 with pointers that are null.
int compareBytes(const char* a, const char* b, std::size_t n) {
    // With a token size of 0 every token compares equal without touching either pointer, which may
    // be the null data() of an empty array or string.
    return n == 0 ? 0 : std::memcmp(a, b, n);
}

}  // namespace

MemoryLane::MemoryLane(uint32_t tokenSize)
    : _TokenSize(tokenSize), _ChunkSize(tokenSize + 4), _zeroCount(0), _total(0) {}

const char* MemoryLane::findChunk(const char* token) const {
    ASSERT(_permanent.size() % _ChunkSize == 0);
    // Only whole chunks are searched, so a lane read from damaged data is
    // never read past its bytes.
    const std::size_t chunks = _permanent.size() / _ChunkSize;
    std::size_t low = 0;
    std::size_t high = chunks;
    // Lower-bound search that ends at the first chunk whose token is not below the one sought;
    // e.g. tokens [ab, ad, af] and ac give low 1, and ad is not ac, so the result is null.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (compareBytes(_permanent.data() + middle * _ChunkSize, token, _TokenSize) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == chunks) return nullptr;
    ASSERT_AS(low < _permanent.size() /_ChunkSize, "index < _permanent.size() /_ChunkSize", nullptr);
    const char* chunk = _permanent.data() + low * _ChunkSize;
    return compareBytes(chunk, token, _TokenSize) == 0 ? chunk : nullptr;
}

TokenEntry MemoryLane::find(const char* bytes, std::size_t size) const {
    const std::string_view token(bytes, size);
    ASSERT(token.size() == _TokenSize);
    if (token.size() != _TokenSize) return TokenEntry{nullptr, 0};
    // Chunks come first; add puts a token in the pending map only when no chunk holds it, so a
    // token is never in both.
    if (const char* chunk = findChunk(token.data())) return TokenEntry{chunk, countAt(chunk)};
    const auto pending = _pending.find(token);
    if (pending != _pending.end()) return TokenEntry{pending->first.data(), pending->second};
    return TokenEntry{nullptr, 0};
}

uint32_t MemoryLane::add(const std::string& token, uint32_t count) {
    ASSERT(token.size() == _TokenSize);
    ASSERT(count > 0);
    if (token.size() != _TokenSize || count == 0) return 0;
    // Checked against the lane total before any change, so a throw leaves the lane as it was, and
    // since no token holds more than the total, the token's own count cannot wrap either.
    if (count > UINT32_MAX - _total) throw countOverflow();
    uint32_t result;
    if (char* chunk = findChunk(token.data())) {
        const uint32_t before = countAt(chunk);
        // A chunk left at 0 by sub becomes live again, so it leaves the zero tally that
        // uniqueTokens subtracts.
        if (before == 0) --_zeroCount;
        result = before + count;
        setCountAt(chunk, result);
    } else {
        auto pending = _pending.try_emplace(token, 0).first;
        pending->second += count;
        result = pending->second;
    }
    _total += count;
    return result;
}

uint32_t MemoryLane::sub(const std::string& token, uint32_t count) {
    ASSERT(token.size() == _TokenSize);
    ASSERT(count > 0);
    if (token.size() != _TokenSize || count == 0) return 0;
    uint32_t result = 0;
    uint32_t taken = 0;
    if (char* chunk = findChunk(token.data())) {
        const uint32_t before = countAt(chunk);
        // A chunk at 0 has nothing to give; returning here keeps _zeroCount from counting it
        // twice.
        if (before == 0) return 0;
        taken = std::min(count, before);
        result = before - taken;
        setCountAt(chunk, result);
        // The chunk stays in place, still found by lookups, until compact drops it.
        if (result == 0) ++_zeroCount;
    } else {
        const auto pending = _pending.find(token);
        if (pending == _pending.end()) return 0;
        taken = std::min(count, pending->second);
        result = pending->second - taken;
        if (result == 0) {
            // A pending token at 0 is erased at once, so pending entries hold counts above 0.
            _pending.erase(pending);
        } else {
            pending->second = result;
        }
    }
    _total -= taken;
    return result;
}

void MemoryLane::mergeInto(std::vector<char>& out) const {
    out.clear();
    // Room for every live token, e.g. 5 chunks of which 2 are at 0 plus 3 pending gives 6 chunks.
    out.reserve(static_cast<std::size_t>(uniqueTokens()) * _ChunkSize);
    const char* permaIt = _permanent.data();
    // A trailing partial chunk of read data is left out of the merge.
    const char* permaEndIt = permaIt + (_permanent.size() / _ChunkSize) * _ChunkSize;
    auto pending = _pending.begin();
    const char countBytes[4] = {};
    while (permaIt != permaEndIt || pending != _pending.end()) {
        const bool takeChunk = pending == _pending.end() ||
                               (permaIt != permaEndIt &&
                                compareBytes(permaIt, pending->first.data(), _TokenSize) <= 0);
        if (takeChunk) {
            ASSERT(permaIt + _ChunkSize <= permaEndIt);
            if (countAt(permaIt) != 0) out.insert(out.end(), permaIt, permaIt + _ChunkSize);
            permaIt += _ChunkSize;
        } else {
            if (pending->second != 0) {
                out.insert(out.end(), pending->first.begin(), pending->first.end());
                // Four zero bytes reserve the count slot, which is then overwritten; e.g. token
                // size 3 puts the count at bytes 3 to 6 of the new 7-byte chunk.
                out.insert(out.end(), countBytes, countBytes + sizeof(countBytes));
                setCountAt(out.data() + out.size() - _ChunkSize, pending->second);
            }
            ++pending;
        }
    }
}

void MemoryLane::compact() {
    std::vector<char> merged;
    // Merged into a separate vector and swapped in afterwards, so an allocation failure during the
    // merge leaves the lane unchanged.
    mergeInto(merged);
    _permanent.swap(merged);
    _pending.clear();
    // The merge dropped every chunk at 0.
    _zeroCount = 0;
}

void MemoryLane::compactedCopy(std::vector<char>& out) const { mergeInto(out); }

uint64_t MemoryLane::read(const char* bytes, std::size_t size) {
    _permanent.assign(bytes, bytes + size);
    _pending.clear();
    uint64_t total = 0;
    // Counted rather than assumed 0: old data may hold chunks at 0, and a
    // later add on one of them lowers this number.
    _zeroCount = 0;
    forEach([this, &total](const char*, std::size_t, uint32_t count) {
        total += count;
        if (count == 0) ++_zeroCount;
    });
    // Truncated here; the exact sum is returned so the caller can refuse a wrapped total.
    _total = static_cast<uint32_t>(total);
    return total;
}

ClassifierException MemoryLane::countOverflow() {
    return ClassifierException(
        "The counts of the token distribution would pass 4294967295, the largest count it holds. Nothing was "
        "changed.");
}

bool MemoryLane::chunksInOrder() const {
    const std::size_t chunks = _permanent.size() / _ChunkSize;
    const char* chunk = _permanent.data();
    for (std::size_t i = 1; i < chunks; ++i, chunk += _ChunkSize) {
        // A result of 0 or more rejects equal neighbours as well as descending ones.
        if (compareBytes(chunk, chunk + _ChunkSize, _TokenSize) >= 0) return false;
    }
    return true;
}

void MemoryLane::clear() {
    // Swapping with an empty vector releases the capacity, which clear() would keep.
    std::vector<char>().swap(_permanent);
    _pending.clear();
    _zeroCount = 0;
    _total = 0;
}

uint64_t MemoryLane::uniqueTokens() const {
    return static_cast<uint64_t>(_permanent.size() / _ChunkSize) - _zeroCount + _pending.size();
}

}  // namespace classifier
}  // namespace borvane
