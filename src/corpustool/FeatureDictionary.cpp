#include "corpustool/FeatureDictionary.h"

#include <limits>

#include "classifier/FeatureHash.h"
#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {

FeatureDictionary::FeatureDictionary() : _slots(1024, 0) {}

uint32_t FeatureDictionary::idOf(std::string_view feature) {
    ASSERT_DESC(feature.size() <= std::numeric_limits<unsigned char>::max(), "A feature longer than 255 bytes");
    const uint32_t hash = static_cast<uint32_t>(FeatureHash()(feature));
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = _slots[slot];
        if (held == 0) {
            const uint32_t id = static_cast<uint32_t>(_offsets.size());
            ASSERT_DESC(id < std::numeric_limits<uint32_t>::max(), "More features than ids");
            _slots[slot] = id + 1;
            _hashes.push_back(hash);
            _offsets.push_back(_bytes.size());
            _bytes.push_back(static_cast<char>(feature.size()));
            _bytes.append(feature.data(), feature.size());
            // At most half the slots are taken, so probes stay short.
            if (_offsets.size() * 2 > _slots.size()) grow();
            return id;
        }
        if (_hashes[held - 1] == hash && this->feature(held - 1) == feature) return held - 1;
    }
}

void FeatureDictionary::grow() {
    std::vector<uint32_t> slots(_slots.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (uint32_t id = 0; id < _offsets.size(); ++id) {
        std::size_t slot = _hashes[id] & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = id + 1;
    }
    _slots.swap(slots);
}

}  // namespace classifier
}  // namespace borvane
