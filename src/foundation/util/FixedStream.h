#pragma once

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/debug/assertion.h"

// Cutting is this builder's contract, not a mistake.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace util {

// Bounded text builder: the text lives in a buffer of SIZE + 1 characters and
// is silently cut at SIZE characters. Never allocates, never throws; once
// full, further appends change nothing. Used for every error message.
template <std::size_t SIZE>
class FixedStream {
public:
    FixedStream() : _pos(0) {
        _buf[0] = 0;
        _buf[SIZE] = 0;
    }

    const char* c_str() const { return _buf; }
    std::size_t size() const { return _pos; }

    // Ends the text at pos, after a writer filled the free part of the buffer
    // (see freeSpace()).
    void setPos(std::size_t pos) {
        ASSERT(pos <= SIZE);
        _pos = pos <= SIZE ? pos : SIZE;
        _buf[_pos] = 0;
        checkInvariants();
    }

    // The free part of the buffer for writers that fill it directly: at most
    // freeCapacity() bytes, the terminator included, from freeSpace() on.
    char* freeSpace() { return _buf + _pos; }
    std::size_t freeCapacity() const { return SIZE + 1 - _pos; }

    FixedStream& operator<<(const char* text) { return text ? append(text, std::strlen(text)) : *this; }

    // Appends size bytes of text (which need not end in a zero), cut where
    // the buffer is full.
    FixedStream& append(const char* text, std::size_t size) {
        checkInvariants();
        if (size > SIZE - _pos) size = SIZE - _pos;
        if (size) std::memcpy(_buf + _pos, text, size);
        _pos += size;
        _buf[_pos] = 0;
        checkInvariants();
        return *this;
    }

    FixedStream& operator<<(unsigned long long value) { return format("%llu", value); }
    FixedStream& operator<<(long long value) { return format("%lld", value); }
    FixedStream& operator<<(unsigned int value) { return *this << static_cast<unsigned long long>(value); }

    // A pointer as zero-padded upper-case hex of pointer width.
    FixedStream& operator<<(const void* pointer) {
        return format("%0*" PRIXPTR, static_cast<int>(sizeof(void*) * 2), reinterpret_cast<uintptr_t>(pointer));
    }

private:
    void checkInvariants() const {
        ASSERT(!_buf[_pos]);
        ASSERT(!_buf[SIZE]);
        ASSERT(_pos <= SIZE);
    }

    template <class... Args>
    FixedStream& format(const char* fmt, Args... args) {
        checkInvariants();
        // The buffer holds SIZE + 1 bytes and index SIZE is always zero, so the
        // terminator written at a cut lands on that zero.
        int written = std::snprintf(_buf + _pos, SIZE + 1 - _pos, fmt, args...);
        if (written > 0) {
            std::size_t grown = static_cast<std::size_t>(written);
            _pos += grown < SIZE - _pos ? grown : SIZE - _pos;
        }
        checkInvariants();
        return *this;
    }

    char _buf[SIZE + 1];
    std::size_t _pos;
};

}  // namespace util

#pragma GCC diagnostic pop
