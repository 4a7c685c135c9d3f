#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/exceptions/Exception.h"

namespace util {
namespace database {

// The one error of reading the classifier data format: a member reaches past
// the end of the data.
class DatabaseReaderException : public exceptions::MessageException<exceptions::Exception> {
    using MessageException::MessageException;
};

// Reads the classifier data format in place, over bytes it does not own
// (they must outlive it): fixed-size values as their little-endian bytes,
// strings as a 32-bit length and the bytes. Every read is tested against the
// full size of the data first; a read that does not fit throws
// DatabaseReaderException with the text of its method and leaves the cursor
// where it was (a string whose bytes are missing stands after its length).
// Loading reads training data this way, so that only the lane rows are
// copied (into the lanes); DatabaseReader is the same reader over its own
// copy. Belongs to the thread that uses it.
class DataView {
public:
    DataView(const char* data, std::size_t size) : _data(data), _size(size), _offset(0) {}

    template <class T>
    T getNextPrimitive() {
        static_assert(std::is_trivially_copyable<T>::value, "fixed-size values only");
        if (!fits(sizeof(T))) throwPrimitive();
        T value;
        std::memcpy(&value, _data + _offset, sizeof(T));
        _offset += sizeof(T);
        return value;
    }

    // A 32-bit length and that many bytes.
    std::string getNextString();
    // Exactly n bytes into out; out is left alone on failure.
    void getNextCharStream(std::vector<char>& out, uint32_t n);
    // The next n bytes in place, without copying. Throws with the
    // getNextCharStream text when they are not there.
    const char* getNextBlock(uint32_t n) {
        if (!fits(n)) throwCharStream();
        const char* block = _data + _offset;
        _offset += n;
        return block;
    }
    // The next count items of itemSize bytes each (the rows of a lane block)
    // in place; the same text when they are not all there, however large
    // count is.
    const char* getNextBlock(uint32_t count, std::size_t itemSize) {
        if (!fits(static_cast<uint64_t>(count) * itemSize)) throwCharStream();
        const char* block = _data + _offset;
        _offset += static_cast<std::size_t>(count) * itemSize;
        return block;
    }
    // Tests, reading nothing, that count values of valueSize bytes are left:
    // a count that the data cannot hold fails before anything is made for
    // it, with the getNextPrimitive text.
    void expectPrimitives(uint64_t count, std::size_t valueSize) const {
        if (count > remaining() / valueSize) throwPrimitive();
    }

    bool atEnd() const { return _offset == _size; }
    std::size_t offset() const { return _offset; }
    std::size_t size() const { return _size; }
    std::size_t remaining() const { return _size - _offset; }

private:
    // 64-bit sums, so that no length wraps into a small one on 32-bit builds.
    bool fits(uint64_t n) const { return n <= static_cast<uint64_t>(_size - _offset); }
    [[noreturn]] static void throwPrimitive();
    [[noreturn]] static void throwCharStream();

    const char* _data;
    std::size_t _size;
    std::size_t _offset;
};

}  // namespace database
}  // namespace util
