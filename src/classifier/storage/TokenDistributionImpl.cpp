/*
 * Implements the lane-per-length distribution: each token call picks the MemoryLane for the
 * token's byte length through laneFor and hands the work to it, while totals, unique counts and
 * the frequency map are summed over all lanes. read rebuilds the lane vector from the data block,
 * so afterwards the lane count is whatever the data announced rather than maxTokenSize + 1. write
 * emits that same layout from compacted copies of the lanes.
 */
#include "classifier/storage/TokenDistributionImpl.h"

#include "foundation/debug/assertion.h"
#include "foundation/util/database/DataView.h"
#include "foundation/util/database/DatabaseWriter.h"

namespace borvane {
namespace classifier {

using util::database::DatabaseReaderException;
using util::database::DataView;

// Lane i is constructed with i, the token length it holds; maxTokenSize 30 gives lanes 0 to 30.
TokenDistributionImpl::TokenDistributionImpl(uint32_t maxTokenSize) : _maxTokenSize(maxTokenSize) {
    _lanes.reserve(static_cast<std::size_t>(maxTokenSize) + 1);
    for (uint32_t i = 0; i <= maxTokenSize; ++i) _lanes.emplace_back(i);
}

// Callers treat null as an absent token: find gives {nullptr, 0}, count gives 0, and add and sub
// change nothing.
const MemoryLane* TokenDistributionImpl::laneFor(std::size_t size) const {
    ASSERT_DESC(size < _lanes.size(), "A token is longer than the lanes of the distribution");
    return size < _lanes.size() ? &_lanes[size] : nullptr;
}

TokenEntry TokenDistributionImpl::find(const char* token, std::size_t size) const {
    const MemoryLane* lane = laneFor(size);
    return lane ? lane->find(token, size) : TokenEntry{nullptr, 0};
}

uint32_t TokenDistributionImpl::count(const std::string& token) const {
    const MemoryLane* lane = laneFor(token.size());
    return lane ? lane->count(token) : 0;
}

uint32_t TokenDistributionImpl::count(const char* token, std::size_t size) const {
    const MemoryLane* lane = laneFor(size);
    return lane ? lane->count(token, size) : 0;
}

// Summed in 32 bits; add and read keep the sum within that width.
uint32_t TokenDistributionImpl::totalCount() const {
    uint32_t total = 0;
    for (const MemoryLane& lane : _lanes) total += lane.totalCount();
    return total;
}

void TokenDistributionImpl::add(const std::string& token, uint32_t count) {
    MemoryLane* lane = laneFor(token.size());
    if (!lane) return;
    // The lanes' totals make up the distribution's.
    uint64_t total = 0;
    for (const MemoryLane& each : _lanes) total += each.totalCount();
    if (count > UINT32_MAX - total) throw MemoryLane::countOverflow();
    lane->add(token, count);
}

void TokenDistributionImpl::sub(const std::string& token, uint32_t count) {
    if (MemoryLane* lane = laneFor(token.size())) lane->sub(token, count);
}

std::map<uint32_t, uint32_t> TokenDistributionImpl::frequencyOfFrequencies() const {
    std::map<uint32_t, uint32_t> frequencies;
    // Keyed by count; tokens counted 2, 2 and 7 give {2: 2, 7: 1}.
    forEachToken([&frequencies](const char*, std::size_t, uint32_t count) { ++frequencies[count]; });
    return frequencies;
}

void TokenDistributionImpl::clear() {
    for (MemoryLane& lane : _lanes) lane.clear();
}

void TokenDistributionImpl::compact() {
    for (MemoryLane& lane : _lanes) lane.compact();
}

uint64_t TokenDistributionImpl::uniqueTokens() const {
    uint64_t unique = 0;
    for (const MemoryLane& lane : _lanes) unique += lane.uniqueTokens();
    return unique;
}

void TokenDistributionImpl::read(DataView& reader) {
    clear();
    // A reader at its end keeps the current lanes, just emptied, so the lane count does not
    // change.
    if (reader.atEnd()) return;
    const uint32_t laneCount = reader.getNextPrimitive<uint32_t>();
    // Every lane takes at least its 4-byte byte count, so a lane count the
    // data cannot hold fails here instead of after making all those lanes.
    reader.expectPrimitives(laneCount, sizeof(uint32_t));
    // The new lanes are built aside and swapped in, and lane i is made for tokens of i bytes; the
    // old lanes are freed when lanes goes out of scope.
    std::vector<MemoryLane> lanes;
    lanes.reserve(laneCount);
    for (uint32_t i = 0; i < laneCount; ++i) lanes.emplace_back(i);
    _lanes.swap(lanes);
    uint64_t total = 0;
    for (MemoryLane& lane : _lanes) {
        const uint32_t byteCount = reader.getNextPrimitive<uint32_t>();
        const char* bytes = reader.getNextBlock(byteCount);
        // This check runs after getNextBlock, so a byte count reaching past the data fails in the
        // reader first.
        if (byteCount % lane.chunkSize() != 0) {
            throw DatabaseReaderException(
                "The token distribution is corrupt, a lane's byte count is not a whole number of chunks.");
        }
        // lane.read returns the sum of the counts it loaded; total keeps that sum over all lanes
        // in 64 bits.
        total += lane.read(bytes, byteCount);
        if (!lane.chunksInOrder()) {
            throw DatabaseReaderException(
                "The token distribution is corrupt, the tokens of a lane are not in increasing order.");
        }
        // The class total of old data is 32 bits wide, as is that of the
        // current data it becomes.
        if (total > UINT32_MAX) {
            throw DatabaseReaderException(
                "The token distribution is corrupt, the counts of a class add up to more than 4294967295.");
        }
    }
}

void TokenDistributionImpl::write(std::vector<char>& out) const {
    util::database::writePrimitive(std::back_inserter(out), static_cast<uint32_t>(_lanes.size()));
    std::vector<char> chunks;
    for (const MemoryLane& lane : _lanes) {
        // The one chunks buffer is refilled for each lane, and its size becomes the lane's byte
        // count.
        lane.compactedCopy(chunks);
        util::database::writePrimitive(std::back_inserter(out), static_cast<uint32_t>(chunks.size()));
        util::database::writeBytes(out, chunks.data(), chunks.size());
    }
}

}  // namespace classifier
}  // namespace borvane
