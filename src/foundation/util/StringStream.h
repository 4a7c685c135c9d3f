#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/debug/assertion.h"

namespace util {

// Growable text builder: starts in an inline buffer of SIZE + 1 characters
// and moves to a heap buffer (more than doubling) when the text outgrows it.
// Not copyable: the buffer pointer may point into the object itself.
template <std::size_t SIZE>
class StringStream {
public:
    StringStream() : _buf(_inline), _bufSize(SIZE + 1), _pos(0) { _inline[0] = 0; }
    ~StringStream() {
        if (onHeap()) delete[] _buf;
    }
    StringStream(const StringStream&) = delete;
    StringStream& operator=(const StringStream&) = delete;

    const char* c_str() const { return _buf; }
    std::size_t size() const { return _pos; }
    // The most characters the stream holds before its next append moves it
    // to a larger buffer.
    std::size_t capacity() const { return _bufSize - 1; }

    StringStream& operator<<(const char* text) {
        append(text);
        return *this;
    }
    StringStream& operator<<(unsigned long long value) { return formatNumber("%llu", value); }
    StringStream& operator<<(long long value) { return formatNumber("%lld", value); }

    // Appends n characters of text (no terminator needed).
    void append(const char* text, std::size_t n) {
        checkInvariants();
        if (_pos + n >= _bufSize) moveTo((_bufSize + n) * 2 + 2);
        std::memcpy(_buf + _pos, text, n);
        _pos += n;
        _buf[_pos] = 0;
        checkInvariants();
    }
    void append(const char* text) { append(text, std::strlen(text)); }

    // Makes room for characters characters in all: when the stream holds
    // fewer, it moves to a heap buffer of exactly characters + 1 bytes (the
    // terminator's included); otherwise nothing changes. Throws std::bad_alloc,
    // leaving the stream as it was.
    void reserve(std::size_t characters) {
        checkInvariants();
        if (characters >= _bufSize) moveTo(characters + 1);
    }

    void swap(StringStream& other) {
        if (this == &other) return;
        bool mine = onHeap();
        bool theirs = other.onHeap();
        if (mine && theirs) {
            std::swap(_buf, other._buf);
        } else if (mine) {
            other._buf = _buf;
            _buf = _inline;
            std::memcpy(_inline, other._inline, other._pos + 1);
        } else if (theirs) {
            _buf = other._buf;
            other._buf = other._inline;
            std::memcpy(other._inline, _inline, _pos + 1);
        } else {
            std::size_t n = (_pos > other._pos ? _pos : other._pos) + 1;
            for (std::size_t i = 0; i < n; ++i) std::swap(_inline[i], other._inline[i]);
        }
        std::swap(_pos, other._pos);
        std::swap(_bufSize, other._bufSize);
        checkInvariants();
    }

    // Empties the stream and gives back a heap buffer.
    void clear() {
        if (onHeap()) delete[] _buf;
        _buf = _inline;
        _bufSize = SIZE + 1;
        _pos = 0;
        _inline[0] = 0;
    }

private:
    bool onHeap() const { return _bufSize > SIZE + 1; }

    // Moves the text to a new heap buffer of newSize bytes, more than it holds.
    void moveTo(std::size_t newSize) {
        char* newBuffer = new char[newSize];
        std::memcpy(newBuffer, _buf, _pos + 1);
        ASSERT(!newBuffer[_pos]);
        if (onHeap()) delete[] _buf;
        _buf = newBuffer;
        _bufSize = newSize;
    }

    void checkInvariants() const {
        ASSERT(!_buf[_pos]);
        ASSERT(_pos < _bufSize);
    }

    template <class T>
    StringStream& formatNumber(const char* fmt, T value) {
        char text[32];
        int ret = std::snprintf(text, sizeof text, fmt, value);
        ASSERT(ret > 0);
        append(text, static_cast<std::size_t>(ret));
        return *this;
    }

    char* _buf;
    std::size_t _bufSize;
    char _inline[SIZE + 1];
    std::size_t _pos;
};

}  // namespace util
