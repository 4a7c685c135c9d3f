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

class DatabaseReaderException : public exceptions::MessageException<exceptions::Exception> {
    using MessageException::MessageException;
};

// Reads the classifier data format from its own copy of the bytes. Every
// read is tested against the full size of the data first; a read that does
// not fit throws DatabaseReaderException and leaves the cursor where it was.
// Belongs to the thread that made it.
class DatabaseReader {
public:
    explicit DatabaseReader(const std::vector<char>& data);
    explicit DatabaseReader(std::vector<char>&& data);

    template <class T>
    T getNextPrimitive() {
        static_assert(std::is_trivially_copyable<T>::value, "fixed-size values only");
        if (!fits(sizeof(T))) throwPrimitive();
        T value;
        std::memcpy(&value, _data.data() + _offset, sizeof(T));
        _offset += sizeof(T);
        return value;
    }

    // A 32-bit length and that many bytes.
    std::string getNextString();
    // Exactly n bytes into out; out is left alone on failure.
    void getNextCharStream(std::vector<char>& out, uint32_t n);
    // The next n bytes in place, without copying; valid while the reader
    // lives. Throws with the getNextCharStream text when they are not there.
    const char* getNextBlock(uint32_t n);

    bool atEnd() const { return _offset == _data.size(); }
    std::size_t offset() const { return _offset; }
    std::size_t size() const { return _data.size(); }

private:
    bool fits(uint64_t n) const { return static_cast<uint64_t>(_offset) + n <= static_cast<uint64_t>(_data.size()); }
    [[noreturn]] static void throwPrimitive();

    std::vector<char> _data;
    std::size_t _offset;
};

}  // namespace database
}  // namespace util
