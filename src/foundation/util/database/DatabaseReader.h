#pragma once

#include <utility>
#include <vector>

#include "foundation/util/database/DataView.h"

namespace util {
namespace database {

namespace detail {
// Holds the reader's copy of the bytes; a base of its own so that the copy
// exists before the view over it is made.
struct OwnedBytes {
    explicit OwnedBytes(std::vector<char> data) : bytes(std::move(data)) {}
    std::vector<char> bytes;
};
}  // namespace detail

// A DataView over its own copy of the bytes, so that the caller's buffer may
// go away. Not copyable or movable (the view points into the copy).
class DatabaseReader final : private detail::OwnedBytes, public DataView {
public:
    explicit DatabaseReader(const std::vector<char>& data)
        : OwnedBytes(data), DataView(bytes.data(), bytes.size()) {}
    explicit DatabaseReader(std::vector<char>&& data)
        : OwnedBytes(std::move(data)), DataView(bytes.data(), bytes.size()) {}

    DatabaseReader(const DatabaseReader&) = delete;
    DatabaseReader& operator=(const DatabaseReader&) = delete;
};

}  // namespace database
}  // namespace util
