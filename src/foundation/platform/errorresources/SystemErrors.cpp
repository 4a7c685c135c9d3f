/*
 * Composes the tail of messages about failed system calls in a caller's fixed buffer.
 * formatSystemMessage writes the prefix, then a text taken from the system, else from the mapper,
 * else a fallback. formatSystemError appends the error code to that. systemErrorText and the
 * appendSystemError overloads run the same steps over a local buffer or a stream's free space.
 * Every step cuts at the buffer's end and keeps a zero after the text.
 */
#include "foundation/platform/errorresources/SystemErrors.h"

#include <cstdio>
#include <cstring>

#include "foundation/platform/errorresources/ErrorMapper.h"

namespace platform {
namespace errorresources {
namespace {

// Appends text at buf[len], keeping the last byte of the buffer zero; returns
// the new length.
std::size_t appendBounded(char* buf, std::size_t bufSize, std::size_t len, const char* text) {
    // Requires len < bufSize. With bufSize 10 and len 3, room is 6: a 9-character text keeps its
    // first 6 characters, and buf[9] stays zero.
    std::size_t room = bufSize - 1 - len;
    std::size_t n = std::strlen(text);
    if (n > room) n = room;
    std::memcpy(buf + len, text, n);
    buf[len + n] = 0;
    return len + n;
}

// The system's own text for an error number, or null when it has none.
const char* systemText(uint32_t code) {
    // A code above INT_MAX would turn negative as an int, so it gets no system text and falls
    // through to the mapper.
    if (code > static_cast<uint32_t>(__INT_MAX__)) return nullptr;
    return strerrordesc_np(static_cast<int>(code));
}

}  // namespace

std::size_t formatSystemMessage(char* buf, std::size_t bufSize, uint32_t code, const ErrorMapper* mapper) {
    if (bufSize == 0) return 0;
    buf[bufSize - 1] = 0;
    static const char PREFIX[] = "System error message: ";
    std::size_t len = appendBounded(buf, bufSize, 0, PREFIX);
    // A buffer too short for the whole prefix returns the cut prefix without any error text.
    if (len < sizeof PREFIX - 1) return len;

    if (const char* text = systemText(code)) {
        std::size_t start = len;
        len = appendBounded(buf, bufSize, len, text);
        if (len >= start + 2 && buf[len - 2] == '\r' && buf[len - 1] == '\n') {
            len -= 2;
            buf[len] = 0;
        }
        // The full stop is added only when there is room for it and the terminator. For example,
        // "No such file or directory" becomes "No such file or directory.".
        if (len > start && buf[len - 1] != '.' && len + 1 < bufSize) len = appendBounded(buf, bufSize, len, ".");
        return len;
    }
    // Without a mapper, the code counts as not found.
    ErrorMapper::Result mapped = mapper ? mapper->lookup(code) : ErrorMapper::Result{false, nullptr};
    if (mapped.found && mapped.text) {
        len = appendBounded(buf, bufSize, len, mapped.text);
        return appendBounded(buf, bufSize, len, ".");
    }
    return appendBounded(buf, bufSize, len, "Error message not found.");
}

std::size_t formatSystemError(char* buf, std::size_t bufSize, uint32_t code, const ErrorMapper* mapper) {
    if (bufSize == 0) return 0;
    buf[bufSize - 1] = 0;
    std::size_t sysSize = formatSystemMessage(buf, bufSize, code, mapper);
    ASSERT(sysSize < bufSize);
    ASSERT(buf[sysSize] == 0);
    ASSERT(buf[bufSize-1] == 0);
    char tail[48];
    // For code 2 this gives " Error code: 2.".
    std::snprintf(tail, sizeof tail, " Error code: %u.", static_cast<unsigned>(code));
    return appendBounded(buf, bufSize, sysSize, tail);
}

std::string systemErrorText(uint32_t code, const ErrorMapper* mapper) {
    char buf[2048] = {0};
    std::size_t size = formatSystemError(buf, sizeof buf, code, mapper);
    ASSERT(size < sizeof(buf));
    return std::string(buf, size);
}

void appendSystemError(util::FixedStream<4096>& out, uint32_t code, const ErrorMapper* mapper) {
    std::size_t written = formatSystemError(out.freeSpace(), out.freeCapacity(), code, mapper);
    out.setPos(out.size() + written);
}

void appendSystemError(util::FixedStream<2048>& out, uint32_t code) {
    std::size_t written = formatSystemError(out.freeSpace(), out.freeCapacity(), code, nullptr);
    out.setPos(out.size() + written);
}

}  // namespace errorresources
}  // namespace platform
