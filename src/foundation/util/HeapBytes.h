#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What objects take of the heap, for callers that count their memory: the
// figures of the system's allocator (a size word before every block, blocks
// in steps of 16 bytes, 4 words at least) and of the standard library's
// containers, worked out from the sizes of the build, so that they hold in
// both widths.
namespace util {

// The bytes that the allocator takes for a block of n bytes.
constexpr uint64_t heapBlockBytes(uint64_t n) {
    constexpr uint64_t STEP = 16;
    constexpr uint64_t LEAST = 4 * sizeof(std::size_t);
    const uint64_t block = (n + sizeof(std::size_t) + STEP - 1) / STEP * STEP;
    return block < LEAST ? LEAST : block;
}

// The characters that a string holds inside itself, with no buffer of its
// own: the capacity of an empty string.
inline uint64_t insideCapacity() {
    static const uint64_t inside = std::string().capacity();
    return inside;
}

// The bytes that a string of capacity characters keeps outside itself,
// where inside is insideCapacity().
constexpr uint64_t heapBytesOfCapacity(uint64_t capacity, uint64_t inside) {
    return capacity > inside ? heapBlockBytes(capacity + 1) : 0;
}

// The bytes that a string of length characters keeps outside itself: none
// while they fit inside it, else its buffer (as a copy of it allocates it).
inline uint64_t heapBytesOfString(uint64_t length) { return heapBytesOfCapacity(length, insideCapacity()); }

// The bytes that text keeps outside itself.
inline uint64_t heapBytesOf(const std::string& text) { return heapBytesOfCapacity(text.capacity(), insideCapacity()); }

// The bytes of one entry of an unordered map or set whose hash codes are
// kept beside the entries (as for string keys): the next pointer, the entry
// and the hash code, in a block of its own or of a pool that aligns its
// blocks as the allocator does.
template <class Map>
constexpr uint64_t hashNodeBytes() {
    return heapBlockBytes(2 * sizeof(void*) + sizeof(typename Map::value_type));
}

// About the bytes that an unordered map with string keys takes: its bucket
// array, its entries, and the keys that do not fit inside their strings.
// Takes time with the number of entries.
template <class Map>
uint64_t hashMapBytes(const Map& map) {
    const uint64_t inside = insideCapacity();
    uint64_t bytes = map.bucket_count() * sizeof(void*) + map.size() * hashNodeBytes<Map>();
    for (const auto& entry : map) bytes += heapBytesOfCapacity(entry.first.capacity(), inside);
    return bytes;
}

}  // namespace util
