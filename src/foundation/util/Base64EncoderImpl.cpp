/*
 * Encodes bytes to padded base64 in one pass. Data larger than MAX_INPUT throws through
 * throwSystemError with EOVERFLOW. Otherwise the output is sized for every started three-byte
 * group, each whole group becomes four alphabet characters, and a last group of one or two bytes
 * is padded with '='.
 */
#include "foundation/util/Base64EncoderImpl.h"

#include <cerrno>
#include <cstdint>

#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/Helpers.h"

namespace util {
namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Four times the input size must stay below 2^31, as the encoded length is
// an int.
constexpr int MAX_INPUT = 536870911;

}  // namespace

void Base64EncoderImpl::encode(const std::vector<unsigned char>& data, std::string& out) {
    if (data.empty()) return;
    // narrowCast throws ConverterException for sizes above the int range, before the MAX_INPUT
    // check is reached.
    const int n = narrowCast<int>(data.size());
    if (n > MAX_INPUT) {
        FixedStream<96> context;
        context << "Couldn't base64 encode a string with size: " << static_cast<unsigned long long>(data.size())
                << "\n";
        platform::errorresources::throwSystemError<Base64EncoderImplException>(context.c_str(), EOVERFLOW);
    }

    // Four characters for every started group: for 4 bytes, (4 + 2) / 3 = 2 groups, so 8
    // characters.
    out.resize(4 * ((static_cast<std::size_t>(n) + 2) / 3));
    const unsigned char* in = data.data();
    char* dest = &out[0];
    std::size_t written = 0;
    std::size_t i = 0;
    const std::size_t size = data.size();
    for (; i + 3 <= size; i += 3) {
        const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | uint32_t{in[i + 2]};
        dest[written++] = ALPHABET[(group >> 18) & 0x3F];
        dest[written++] = ALPHABET[(group >> 12) & 0x3F];
        dest[written++] = ALPHABET[(group >> 6) & 0x3F];
        dest[written++] = ALPHABET[group & 0x3F];
    }
    const std::size_t rest = size - i;
    if (rest > 0) {
        // A one-byte tail fills only the top 8 bits: 0x4D gives the indices 19 and 16, so "TQ"
        // followed by "==".
        uint32_t group = uint32_t{in[i]} << 16;
        if (rest == 2) group |= uint32_t{in[i + 1]} << 8;
        dest[written++] = ALPHABET[(group >> 18) & 0x3F];
        dest[written++] = ALPHABET[(group >> 12) & 0x3F];
        dest[written++] = rest == 2 ? ALPHABET[(group >> 6) & 0x3F] : '=';
        dest[written++] = '=';
    }
    out.resize(written);
}

}  // namespace util
