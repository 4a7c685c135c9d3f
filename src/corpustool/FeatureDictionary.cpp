/*
 * Gives each distinct feature bytes a dense number through an open-addressing table that probes
 * linearly from hash & mask. idOf compares a slot's tag (upper 24 hash bits plus length) and its
 * 8-byte head, and reads the packed bytes only for features longer than 8; the first free slot
 * ends the probe, and a new feature is appended to _hashes, _offsets and _bytes and filed there.
 * grow doubles the table from the stored hashes alone, so no feature's bytes are reread.
 */
#include "corpustool/FeatureDictionary.h"

#include <cstring>
#include <limits>

#include "classifier/FeatureHash.h"
#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {

// 1024 is a power of two, and grow keeps it one, which the masking in idOf, grow and prefetch
// needs.
FeatureDictionary::FeatureDictionary() : _slots(1024, Slot{0, 0, 0}) {}

uint32_t FeatureDictionary::hashOf(std::string_view feature) {
    return static_cast<uint32_t>(FeatureHash()(feature));
}

uint32_t FeatureDictionary::tagOf(uint32_t hash, std::size_t length) {
    // Length 255 stands in for 0 here, so that every tag is above 0.
    return (hash & 0xFFFFFF00u) | (length == 0 ? 0xFFu : static_cast<uint32_t>(length));
}

uint64_t FeatureDictionary::headOf(std::string_view feature) {
    uint64_t head = 0;
    // Copies at most 8 bytes, so a shorter feature leaves the rest of head zero.
    std::memcpy(&head, feature.data(), feature.size() < 8 ? feature.size() : 8);
    return head;
}

uint32_t FeatureDictionary::idOf(std::string_view feature, uint32_t hash) {
    ASSERT_DESC(feature.size() < std::numeric_limits<unsigned char>::max(), "A feature of 255 bytes or more");
    const uint32_t tag = tagOf(hash, feature.size());
    const uint64_t head = headOf(feature);
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const Slot& held = _slots[slot];
        // For 8 bytes or fewer, equal tag and head prove equal features: the length in the tag
        // tells "ab" from "ab\0", which share a zero-padded head.
        if (held.tag == tag && held.head == head &&
            (feature.size() <= 8 || this->feature(held.id) == feature)) {
            return held.id;
        }
        if (held.tag != 0) continue;
        // The margin leaves room for the length byte and up to 254 feature bytes, so every offset
        // pushed below still fits in 32 bits.
        ASSERT_DESC(_bytes.size() < std::numeric_limits<uint32_t>::max() - 256, "Features beyond 4 GB");
        ASSERT_DESC(_offsets.size() < std::numeric_limits<uint32_t>::max(), "More features than numbers");
        const uint32_t id = static_cast<uint32_t>(_offsets.size());
        _slots[slot] = Slot{tag, id, head};
        _hashes.push_back(hash);
        _offsets.push_back(static_cast<uint32_t>(_bytes.size()));
        _bytes.push_back(static_cast<char>(feature.size()));
        _bytes.append(feature.data(), feature.size());
        // At most three quarters of the slots are taken, so probes stay
        // short.
        if (_offsets.size() * 4 > _slots.size() * 3) grow();
        return id;
    }
}

void FeatureDictionary::grow() {
    std::vector<Slot> slots(_slots.size() * 2, Slot{0, 0, 0});
    const std::size_t mask = slots.size() - 1;
    for (const Slot& held : _slots) {
        if (held.tag == 0) continue;
        // Slots are reinserted in old table order; any order works, because every probe stops only
        // at a free slot.
        std::size_t slot = _hashes[held.id] & mask;
        while (slots[slot].tag != 0) slot = (slot + 1) & mask;
        slots[slot] = held;
    }
    _slots.swap(slots);
}

}  // namespace classifier
}  // namespace borvane
