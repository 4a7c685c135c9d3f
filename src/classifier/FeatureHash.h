#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace borvane {
namespace classifier {

// Hash of a feature's bytes that is the same in the 32-bit and the 64-bit
// build. The order in which a text's features are visited follows it, and
// with it the order of the sums behind every probability: with the
// standard library's width-dependent hash the two builds would answer the
// same text with probabilities that differ in their last bits, and tied
// keywords in another order. Four bytes a step, with a final avalanche mix.
//
// Deliberately not noexcept: the standard library then keeps each node's
// hash code beside it, as it does for std::hash of strings, so rehashing
// and collisions never hash a feature twice.
struct FeatureHash {
    std::size_t operator()(std::string_view feature) const {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(feature.data());
        const std::size_t length = feature.size();
        uint32_t h = static_cast<uint32_t>(length) * 0x9e3779b9u;
        std::size_t i = 0;
        for (; i + 4 <= length; i += 4) {
            uint32_t k;
            std::memcpy(&k, bytes + i, 4);
            h = ((h << 5) | (h >> 27)) ^ k;
            h *= 0x27220a95u;
        }
        if (i < length) {
            uint32_t k = 0;
            std::memcpy(&k, bytes + i, length - i);
            h = ((h << 5) | (h >> 27)) ^ k;
            h *= 0x27220a95u;
        }
        // The final mix spreads every input bit over the low bits that pick
        // the bucket.
        h ^= h >> 16;
        h *= 0x85ebca6bu;
        h ^= h >> 13;
        h *= 0xc2b2ae35u;
        h ^= h >> 16;
        return h;
    }
    std::size_t operator()(const std::string& feature) const { return (*this)(std::string_view(feature)); }
};

}  // namespace classifier
}  // namespace borvane
