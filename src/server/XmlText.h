#pragma once

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "foundation/util/StringStream.h"

namespace borvane {
namespace quarvel {
namespace xmltext {

// The length of the UTF-8 sequence at text[at] when it is whole, shortest
// and encodes a character that XML allows (2 to 4 bytes: U+0080 to U+10FFFF
// less the surrogates, U+FFFE and U+FFFF); 0 otherwise.
inline std::size_t xmlCharacterLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const auto continues = [&](std::size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
    const unsigned lead = byte(at);
    const unsigned second = byte(at + 1);
    if (lead >= 0xC2 && lead <= 0xDF) return continues(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continues(at + 1) || !continues(at + 2)) return 0;
        if (lead == 0xE0 && second < 0xA0) return 0;                            // shorter form exists
        if (lead == 0xED && second >= 0xA0) return 0;                           // a surrogate
        if (lead == 0xEF && second == 0xBF && byte(at + 2) >= 0xBE) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continues(at + 1) || !continues(at + 2) || !continues(at + 3)) return 0;
        if (lead == 0xF0 && second < 0x90) return 0;  // shorter form exists
        if (lead == 0xF4 && second >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// Where escaped text goes: a parser reads white space differently in the two.
enum class Place {
    // Between the quotes of an attribute value, where a parser reads a raw
    // tab, line feed or carriage return as a space.
    ATTRIBUTE,
    // Element content, where a raw tab and line feed stay as they are and a
    // carriage return becomes a line feed.
    CONTENT,
};

// Appends text for an attribute value or element content, so that the
// document stays well-formed whatever the bytes and a client reads back the
// characters it sent: &, ", < and > as entities; UTF-8 sequences of
// characters that XML allows as they are (clients that send UTF-8 get their
// bytes back under encoding="UTF-8"); every other byte of 0x80 and above as
// the character reference of that byte read as ISO-8859-1 (&#xE9; for 0xE9,
// the character that a Latin-1 client sent, or that a reference in the
// request named); a carriage return, and in an attribute value also a tab
// and a line feed, as its character reference (&#13;, &#9;, &#10;); and every
// other byte below 32, which no XML document can carry, as '?'. The runs
// between such bytes go in whole. Out is a util::StringStream or a
// std::string.
template <class Out>
void appendEscaped(Out& out, std::string_view text, Place place) {
    static const char HEX[] = "0123456789ABCDEF";
    const bool attribute = place == Place::ATTRIBUTE;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char reference[7];
        const char* entity;
        std::size_t length;
        switch (c) {
            case '&': entity = "&amp;"; length = 5; break;
            case '"': entity = "&quot;"; length = 6; break;
            case '<': entity = "&lt;"; length = 4; break;
            case '>': entity = "&gt;"; length = 4; break;
            case '\r': entity = "&#13;"; length = 5; break;
            case '\t':
                if (!attribute) continue;
                entity = "&#9;";
                length = 4;
                break;
            case '\n':
                if (!attribute) continue;
                entity = "&#10;";
                length = 5;
                break;
            default:
                if (c >= 0x80) {
                    if (const std::size_t sequence = xmlCharacterLength(text, i)) {
                        i += sequence - 1;
                        continue;
                    }
                    reference[0] = '&';
                    reference[1] = '#';
                    reference[2] = 'x';
                    reference[3] = HEX[c >> 4];
                    reference[4] = HEX[c & 0xF];
                    reference[5] = ';';
                    reference[6] = 0;
                    entity = reference;
                    length = 6;
                } else if (c >= 32) {
                    continue;
                } else {
                    entity = "?";
                    length = 1;
                }
        }
        out.append(text.data() + run, i - run);
        out.append(entity, length);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

// Appends value as printf's "%.6g" does in the C locale (a probability or a
// coverage of an answer), without printf's cost. Out has append(text, length).
template <class Out>
void appendSixDigits(Out& out, double value) {
    char text[32];  // "-1.23457e-308" at most
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    if (written.ec == std::errc()) out.append(text, static_cast<std::size_t>(written.ptr - text));
}

// Appends value as printf's format does; the format takes one argument and
// gives fewer than 64 characters ("%llu", "%d"). Out has
// append(text, length).
template <class Out, class T>
void appendNumber(Out& out, const char* format, T value) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, value);
    if (n > 0) out.append(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
}

}  // namespace xmltext
}  // namespace quarvel
}  // namespace borvane
