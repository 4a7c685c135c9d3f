#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace borvane {
namespace classifier {

// Gives each distinct feature a number: 0 for the first one asked for, 1 for
// the next new one, and so on. The features' bytes are kept packed in one
// block, so a dictionary of a million features costs a few tens of
// megabytes. Features are shorter than 256 bytes. Belongs to one thread.
class FeatureDictionary {
public:
    FeatureDictionary();

    // The number of feature, made when it is new.
    uint32_t idOf(std::string_view feature);
    std::size_t size() const { return _offsets.size(); }
    std::string_view feature(uint32_t id) const {
        const char* stored = _bytes.data() + _offsets[id];
        return std::string_view(stored + 1, static_cast<unsigned char>(stored[0]));
    }

private:
    void grow();

    // Open addressing: each slot holds id + 1, or 0 when free.
    std::vector<uint32_t> _slots;
    std::vector<uint32_t> _hashes;
    std::vector<std::size_t> _offsets;
    // Per feature: its length in one byte, then its bytes.
    std::string _bytes;
};

}  // namespace classifier
}  // namespace borvane
