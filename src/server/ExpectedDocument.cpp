#include "server/ExpectedDocument.h"

#include <algorithm>
#include <cstring>

namespace borvane {
namespace quarvel {

namespace {

// What the parser takes for each thing it makes, measured with the
// processor's parse, validation and selections of requests of every shape
// (tests/server/ExpectedDocument_test.cpp prints each shape's peak beside
// its estimate), every block counted with its size word, and rounded up. In
// the 64-bit build a create call took 890 bytes, a classify call 1,350 and a
// train call 1,375, a text element with its text 1,006; an attribute about
// 243 more, and 252 in elements of 250 attributes. In the 32-bit build,
// whose blocks are aligned to 16 bytes as well and so take more of its
// words: 515, 759, 774 and 571 bytes, an attribute 130 more and 140 in
// elements of 250 attributes.
constexpr uint64_t inWords(uint64_t words64, uint64_t words32) {
    return sizeof(void*) >= 8 ? words64 * 8 : words32 * 4;
}
// An element with a text node beside it, and what validating and selecting
// it take.
constexpr uint64_t ELEMENT = inWords(103, 120);
// An attribute (or a namespace declaration): its node, its value's node
// and what validating it takes.
constexpr uint64_t ATTRIBUTE = inWords(34, 38);
// A comment, a CDATA section or a processing instruction (157 bytes).
constexpr uint64_t NODE = 32 * sizeof(void*);
// Copies of the whole text: the parser's input, held while it parses, and
// the nodes' texts; a text that is not all ASCII is also converted for the
// parser first.
constexpr uint64_t COPIES = 2;
// Of the longest run of text (character data, a section's content, a start
// tag with its attribute values): the buffer the parser gathers it in,
// which grows by doubling, and its copy in the node.
constexpr uint64_t RUN_COPIES = 3;

// The first occurrence of end in [from, to), or to.
const char* find(const char* from, const char* to, const char* end) {
    const std::size_t length = std::strlen(end);
    for (const char* at = from; to - at >= static_cast<std::ptrdiff_t>(length); ++at) {
        at = static_cast<const char*>(std::memchr(at, end[0], static_cast<std::size_t>(to - at)));
        if (!at || to - at < static_cast<std::ptrdiff_t>(length)) return to;
        if (std::memcmp(at, end, length) == 0) return at;
    }
    return to;
}

bool startsWith(const char* at, const char* to, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    return to - at >= static_cast<std::ptrdiff_t>(length) && std::memcmp(at, prefix, length) == 0;
}

}  // namespace

uint64_t expectedDocument(std::string_view request, uint64_t* longestStartTag) {
    uint64_t longestTag = 0;
    uint64_t elements = 0;
    uint64_t attributes = 0;
    uint64_t nodes = 0;
    uint64_t longestRun = 0;
    uint64_t high = 0;
    const char* const end = request.data() + request.size();
    const char* byte = request.data();
    // Eight bytes at a time: the high bits, moved to the bottom of each
    // byte, are summed into the top byte.
    for (; end - byte >= 8; byte += 8) {
        uint64_t word;
        std::memcpy(&word, byte, sizeof word);
        high += (((word >> 7) & 0x0101010101010101u) * 0x0101010101010101u) >> 56;
    }
    for (; byte != end; ++byte) high += static_cast<unsigned char>(*byte) >> 7;
    for (const char* at = request.data(); at != end;) {
        const char* markup = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)));
        if (!markup) markup = end;
        longestRun = std::max<uint64_t>(longestRun, static_cast<uint64_t>(markup - at));
        if (markup == end) break;
        const char* const start = markup;
        if (startsWith(start, end, "<!--")) {
            ++nodes;
            at = find(start + 4, end, "-->");
        } else if (startsWith(start, end, "<![CDATA[")) {
            ++nodes;
            at = find(start + 9, end, "]]>");
        } else if (startsWith(start, end, "<?")) {
            // A processing instruction, the declaration among them.
            ++nodes;
            at = find(start + 2, end, "?>");
        } else if (startsWith(start, end, "<!")) {
            // A document type, which the parser refuses.
            ++nodes;
            at = find(start + 2, end, ">");
        } else if (startsWith(start, end, "</")) {
            at = find(start + 2, end, ">");
        } else {
            // A start tag: its attributes are its '=' outside quoted values.
            ++elements;
            char quote = 0;
            for (at = start + 1; at != end; ++at) {
                const char c = *at;
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++attributes;
                } else if (c == '>') {
                    break;
                }
            }
            longestTag = std::max<uint64_t>(longestTag, static_cast<uint64_t>(at - start));
        }
        longestRun = std::max<uint64_t>(longestRun, static_cast<uint64_t>(at - start));
        // Past the markup's end; a markup left open runs to the end of the
        // request, where the parser stops.
        at = std::min(end, at + (at == end ? 0 : 1));
    }
    if (longestStartTag) *longestStartTag = longestTag;
    const uint64_t parserText = request.size() + high;
    const uint64_t converted = high > 0 ? parserText : 0;
    return elements * ELEMENT + attributes * ATTRIBUTE + nodes * NODE + COPIES * parserText + converted +
           RUN_COPIES * longestRun * (high > 0 ? 2 : 1);
}

}  // namespace quarvel
}  // namespace borvane
