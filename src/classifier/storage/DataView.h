#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "foundation/util/database/DatabaseReader.h"

namespace borvane {
namespace classifier {
namespace storage {

// Reads the classifier data format like util::database::DatabaseReader, with
// the same checks and the same DatabaseReaderException texts, but in place:
// over bytes it does not own, which must outlive it. Loading training data
// reads the caller's bytes this way instead of copying them first (the lane
// rows are copied once, into the lanes).
class DataView {
public:
    DataView(const char* data, std::size_t size) : _data(data), _size(size), _offset(0) {}

    template <class T>
    T getNextPrimitive() {
        static_assert(std::is_trivially_copyable<T>::value, "fixed-size values only");
        if (!fits(sizeof(T))) throw util::database::DatabaseReaderException(PRIMITIVE_TEXT);
        T value;
        std::memcpy(&value, _data + _offset, sizeof(T));
        _offset += sizeof(T);
        return value;
    }

    std::string getNextString() {
        const uint32_t length = getNextPrimitive<uint32_t>();
        if (!fits(length)) throw util::database::DatabaseReaderException(STRING_TEXT);
        std::string text(_data + _offset, length);
        _offset += length;
        return text;
    }

    const char* getNextBlock(uint32_t n) {
        if (!fits(n)) throw util::database::DatabaseReaderException(CHAR_STREAM_TEXT);
        const char* block = _data + _offset;
        _offset += n;
        return block;
    }

    bool atEnd() const { return _offset == _size; }
    std::size_t offset() const { return _offset; }
    std::size_t size() const { return _size; }

    static constexpr const char* PRIMITIVE_TEXT =
        "The database is corrupt, the size of a member exceeds the database size. Method getNextPrimitive.";
    static constexpr const char* STRING_TEXT =
        "The database is corrupt, the size of a member exceeds the database size. Method getNextString.";
    static constexpr const char* CHAR_STREAM_TEXT =
        "The database is corrupt, the size of a member exceeds the database size. Method getNextCharStream.";

private:
    bool fits(uint64_t n) const { return static_cast<uint64_t>(_offset) + n <= static_cast<uint64_t>(_size); }

    const char* _data;
    std::size_t _size;
    std::size_t _offset;
};

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
