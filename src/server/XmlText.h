#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "foundation/util/StringStream.h"

namespace borvane {
namespace quarvel {
namespace xmltext {

// Appends text for an attribute value or element content: &, ", < and >
// as entities, and every byte below 32 but tab, line feed and carriage
// return, which no XML document can carry, as '?'. The runs between such
// bytes go in whole. Out is a util::StringStream or a std::string.
template <class Out>
void appendEscaped(Out& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* entity;
        switch (c) {
            case '&': entity = "&amp;"; break;
            case '"': entity = "&quot;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            default:
                if (static_cast<unsigned char>(c) >= 32 || c == '\t' || c == '\n' || c == '\r') continue;
                entity = "?";
        }
        out.append(text.data() + run, i - run);
        out.append(entity);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

// Appends value as printf's format does; the format takes one argument and
// gives fewer than 64 characters ("%.6g", "%llu", "%d").
template <std::size_t SIZE, class T>
void appendNumber(util::StringStream<SIZE>& out, const char* format, T value) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, value);
    if (n > 0) out.append(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
}

}  // namespace xmltext
}  // namespace quarvel
}  // namespace borvane
