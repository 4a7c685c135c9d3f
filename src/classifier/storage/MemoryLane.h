#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "classifier/ClassifierException.h"
#include "classifier/storage/TokenDistribution.h"

namespace borvane {
namespace classifier {

// The tokens of one length and their counts, as old classifier data stored
// them: a sorted byte array of chunks (token bytes, then an unaligned 32-bit
// little-endian count) plus the tokens added since the last compaction.
//
// Every token passed in must be exactly tokenSize() bytes long and every count
// added or taken away above 0 (assertions). Lookups are binary searches over
// the chunks compared byte-wise as unsigned bytes.
class MemoryLane {
public:
    explicit MemoryLane(uint32_t tokenSize);

    // The chunk of the token (its count may be 0), else the pending entry,
    // else {null, 0}.
    TokenEntry find(const char* token, std::size_t size) const;
    TokenEntry find(const std::string& token) const { return find(token.data(), token.size()); }
    uint32_t count(const char* token, std::size_t size) const { return find(token, size).count; }
    uint32_t count(const std::string& token) const { return find(token.data(), token.size()).count; }

    // Both return the token's new count. add throws countOverflow, and
    // changes nothing, when the lane's total would pass 32 bits (no token
    // holds more than the total).
    uint32_t add(const std::string& token, uint32_t count);
    uint32_t sub(const std::string& token, uint32_t count);

    // Folds the pending tokens into the chunks and drops chunks at 0.
    void compact();
    // The chunks become these bytes as they are; the total is the sum of the
    // whole chunks among them. Returns that sum exactly: above 4294967295 the
    // total has wrapped, and the caller must refuse the bytes.
    uint64_t read(const char* bytes, std::size_t size);
    void clear();
    // Whether the chunks are in strictly increasing token order, as stored
    // data must have them: lookups rely on it, and a token stored twice would
    // have its counts added up.
    bool chunksInOrder() const;
    // The chunks compact() would produce, into out, without changing the lane.
    void compactedCopy(std::vector<char>& out) const;

    // The error of counts that would pass 32 bits.
    static ClassifierException countOverflow();

    uint32_t tokenSize() const { return _TokenSize; }
    uint32_t chunkSize() const { return _ChunkSize; }
    uint32_t totalCount() const { return _total; }
    // Tokens with a count above 0 (chunks at 0 are not counted).
    uint64_t uniqueTokens() const;
    bool empty() const { return _permanent.empty() && _pending.empty(); }

    // Calls visit(tokenBytes, tokenSize, count) for every chunk in order, then
    // for every pending token in order; chunks at 0 included. A trailing
    // partial chunk is never visited.
    template <class Visitor>
    void forEach(Visitor&& visit) const {
        const std::size_t chunks = _permanent.size() / _ChunkSize;
        const char* chunk = _permanent.data();
        for (std::size_t i = 0; i < chunks; ++i, chunk += _ChunkSize) {
            visit(chunk, static_cast<std::size_t>(_TokenSize), countAt(chunk));
        }
        for (const auto& entry : _pending) {
            visit(entry.first.data(), entry.first.size(), entry.second);
        }
    }

private:
    // std::less<> compares std::string and std::string_view through
    // char_traits<char>::compare, which orders bytes as unsigned, the same
    // order as the chunks.
    using Pending = std::map<std::string, uint32_t, std::less<>>;

    uint32_t countAt(const char* chunk) const {
        uint32_t value;
        std::memcpy(&value, chunk + _TokenSize, sizeof(value));
        return value;
    }
    void setCountAt(char* chunk, uint32_t value) const { std::memcpy(chunk + _TokenSize, &value, sizeof(value)); }
    // The chunk holding the token, or null.
    const char* findChunk(const char* token) const;
    char* findChunk(const char* token) {
        return const_cast<char*>(static_cast<const MemoryLane*>(this)->findChunk(token));
    }
    void mergeInto(std::vector<char>& out) const;

    uint32_t _TokenSize;
    uint32_t _ChunkSize;
    std::vector<char> _permanent;
    Pending _pending;
    uint32_t _zeroCount;
    uint32_t _total;
};

}  // namespace classifier
}  // namespace borvane
