#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace util {
namespace database {

// Writing the classifier data format: fixed-size values as their
// little-endian bytes with nothing between them; strings as a 32-bit length
// and the bytes. The targets are x86, so the in-memory bytes are
// little-endian already.
using ByteInserter = std::back_insert_iterator<std::vector<char>>;

template <class T>
void writePrimitive(ByteInserter out, const T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "fixed-size values only");
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (char b : bytes) *out++ = b;
}

// Appends n raw bytes (a vector's insert is faster than a back inserter).
inline void writeBytes(std::vector<char>& out, const char* data, std::size_t n) {
    out.insert(out.end(), data, data + n);
}

void writeString(ByteInserter out, std::string text);

}  // namespace database
}  // namespace util
