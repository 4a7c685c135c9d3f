#pragma once

#include <cstdint>
#include <string_view>

namespace borvane {
namespace quarvel {

// About the most bytes that the parser takes for request, at its peak, while
// the request processor parses it, validates it against the request schema,
// selects its parts and runs its calls: so much for every element (with a
// text node beside it), every attribute and every other node that the
// parser makes of it, and for the copies of its text (the parser's input and
// its text nodes, each two bytes for a byte of 128 and above). It counts
// the nodes the parser makes, not the markup characters the text holds: a
// CDATA section, a comment or a processing instruction is one node however
// many '<' it holds, and so is a text full of escaped ones; an attribute
// value may hold '>'. A request that is not well-formed is counted as far as
// the parser could read it. One pass over the request; takes no memory.
// longestStartTag, when given, gets the bytes of the request's longest start
// tag (its name and attributes), which bounds every name and attribute value
// that the processor reads.
uint64_t expectedDocument(std::string_view request, uint64_t* longestStartTag = nullptr);

}  // namespace quarvel
}  // namespace borvane
