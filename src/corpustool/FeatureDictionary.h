#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace borvane {
namespace classifier {

// Gives each distinct feature a number: 0 for the first one asked for, 1 for
// the next new one, and so on. Each slot of the table holds the feature's
// hash, length and first 8 bytes beside its number, so that a lookup of a
// short feature touches one slot only; all features' bytes are kept packed
// in one block. A dictionary of a million features costs a few tens of
// megabytes. Features are shorter than 256 bytes. Belongs to one thread.
class FeatureDictionary {
public:
    FeatureDictionary();

    // The hash a feature is filed under (FeatureHash, the same in both
    // builds).
    static uint32_t hashOf(std::string_view feature);

    // The number of feature, made when it is new; hash is hashOf(feature).
    uint32_t idOf(std::string_view feature) { return idOf(feature, hashOf(feature)); }
    uint32_t idOf(std::string_view feature, uint32_t hash);
    // Asks the memory for the slot where a lookup of hash starts, so that a
    // caller with many lookups can overlap their waits.
    void prefetch(uint32_t hash) const { __builtin_prefetch(&_slots[hash & (_slots.size() - 1)]); }

    // Frees the table: from here on the dictionary only answers feature()
    // and hash(), and idOf() must not be called.
    void dropIndex() { std::vector<Slot>().swap(_slots); }

    std::size_t size() const { return _offsets.size(); }
    std::string_view feature(uint32_t id) const {
        const char* stored = _bytes.data() + _offsets[id];
        return std::string_view(stored + 1, static_cast<unsigned char>(stored[0]));
    }
    uint32_t hash(uint32_t id) const { return _hashes[id]; }

private:
    struct Slot {
        // The hash's upper 24 bits and the feature's length; 0 when free
        // (no feature is filed with an empty tag, see tagOf).
        uint32_t tag;
        uint32_t id;
        // The feature's first 8 bytes, zero-padded.
        uint64_t head;
    };

    static uint32_t tagOf(uint32_t hash, std::size_t length);
    static uint64_t headOf(std::string_view feature);
    void grow();

    std::vector<Slot> _slots;
    std::vector<uint32_t> _hashes;
    std::vector<uint32_t> _offsets;
    // Per feature: its length in one byte, then its bytes.
    std::string _bytes;
};

}  // namespace classifier
}  // namespace borvane
