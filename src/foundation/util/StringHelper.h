#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/exceptions/Exception.h"

namespace util {

class StringHelperException : public exceptions::MessageException<exceptions::Exception> {
    using MessageException::MessageException;
};

// Lower-cases A to Z only; every other byte is kept.
inline char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string toLower(const std::string& text);
// Whether the texts are equal once A to Z are lower-cased.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Replaces every occurrence of searchFor in place, never searching the
// inserted text again, and returns the number of replacements. An empty
// searchFor replaces nothing.
int replaceAll(std::string& text, const std::string& searchFor, const std::string& replaceWith);

// Wide characters below 256 become the byte of the same value; the text ends
// at the first zero character. Throws StringHelperException for any other
// character.
std::string wideToNarrow(const std::wstring& text);

// length bytes from the thread's generator (util::crtRand), each the low
// 8 bits of a draw plus 128.
std::string randomString(std::size_t length);

// The folder part of a path with its trailing separator, after removing
// double quotes; the empty text when the path has no separator.
std::string directoryOf(const std::string& path);

}  // namespace util
