// readUntil against its definition: bytes are read one at a time into a
// zeroed buffer and, after each, the buffer's text up to its first zero byte
// is searched for the terminator. Input: a buffer size byte, a terminator
// length byte (0 to 4), the terminator, then the bytes the peer sends before
// it ends the stream.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net/socket/SocketException.h"
#include "platform/net/socket/SocketStreamImpl.h"

namespace {

enum class Outcome { FOUND, OVERFLOW, ENDED, REFUSED };

struct Result {
    Outcome outcome;
    uint64_t returned = 0;
    std::size_t consumed = 0;
    std::vector<char> buffer;
};

Result model(const std::string& input, uint64_t size, const std::string& terminator) {
    Result result{Outcome::REFUSED, 0, 0, std::vector<char>(size, 0)};
    if (size < terminator.size()) return result;
    uint64_t stored = 0;
    int last = -1;
    for (;;) {
        if (last == 0) {
            result.outcome = Outcome::ENDED;
            return result;
        }
        if (size == 0 || stored >= size - 1) {
            result.outcome = Outcome::OVERFLOW;
            return result;
        }
        last = result.consumed < input.size() ? 1 : 0;
        if (last) result.buffer[stored++] = input[result.consumed++];
        const std::string text(result.buffer.data());
        if (text.find(terminator) != std::string::npos) {
            result.outcome = Outcome::FOUND;
            result.returned = stored;
            return result;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const uint64_t bufferSize = data[0] % 64;
    const std::size_t terminatorLength = data[1] % 5;
    if (size < 2 + terminatorLength) return 0;
    std::string terminator(reinterpret_cast<const char*>(data + 2), terminatorLength);
    // A C text ends at its first zero byte.
    terminator = terminator.c_str();
    const std::string input(reinterpret_cast<const char*>(data + 2 + terminatorLength),
                            std::min<std::size_t>(size - 2 - terminatorLength, 4096));

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    const ssize_t sent = input.empty() ? 0 : ::send(ends[1], input.data(), input.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(input.size())) std::abort();
    ::shutdown(ends[1], SHUT_WR);

    net::socket::SocketStreamImpl stream(ends[0], nullptr);
    Result actual{Outcome::FOUND, 0, 0, std::vector<char>(bufferSize + 1, 'Z')};
    try {
        actual.returned = stream.readUntil(actual.buffer.data(), bufferSize, terminator.c_str());
    } catch (const net::socket::PreconditionException&) {
        actual.outcome = Outcome::REFUSED;
    } catch (const net::socket::ReadException& e) {
        actual.outcome = std::strncmp(e.what(), "Buffer about to overflow. ", 26) == 0 ? Outcome::OVERFLOW
                                                                                      : Outcome::ENDED;
    }
    // Nothing is written past the buffer.
    if (actual.buffer[bufferSize] != 'Z') std::abort();
    actual.buffer.resize(bufferSize);
    std::string rest;
    char piece[4096];
    for (ssize_t n; (n = ::recv(ends[0], piece, sizeof piece, 0)) > 0;) rest.append(piece, static_cast<std::size_t>(n));
    actual.consumed = input.size() - rest.size();
    ::close(ends[1]);

    const Result expected = model(input, bufferSize, terminator);
    if (actual.outcome != expected.outcome || actual.returned != expected.returned ||
        actual.consumed != expected.consumed) {
        std::abort();
    }
    if (expected.outcome != Outcome::REFUSED && actual.buffer != expected.buffer) std::abort();
    return 0;
}
