/*
 * Provides ASCII-only case helpers, in-place replacement, narrowing of wide text, random byte
 * strings drawn from the thread's crtRand sequence, and a path's folder part. directoryOf relies
 * on replaceAll to remove quotes before it searches for PATH_SEPARATOR.
 */
#include "foundation/util/StringHelper.h"

#include "foundation/debug/assertion.h"
#include "foundation/util/Path.h"
#include "foundation/util/Random.h"

namespace util {

std::string toLower(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = toLowerAscii(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
    }
    return true;
}

int replaceAll(std::string& text, const std::string& searchFor, const std::string& replaceWith) {
    int count = 0;
    const std::size_t searchForLen = searchFor.size();
    if (searchForLen == 0) return 0;
    std::size_t pos = 0;
    // Stops once the rest of the text after pos is shorter than searchFor.
    while (!text.empty() && searchFor.size() <= text.size() && pos <= text.size() - searchFor.size()) {
        std::size_t found = text.find(searchFor, pos);
        if (found == std::string::npos) break;
        std::size_t oldSize = text.size();
        text.replace(found, searchFor.size(), replaceWith);
        std::size_t newSize = text.size();
        ASSERT(newSize == oldSize + replaceWith.size() - searchForLen);
        ++count;
        // Continuing after the inserted text avoids matching it again: replacing "a" with "aa" in
        // "aa" gives "aaaa" and returns 2.
        pos = found + replaceWith.size();
    }
    return count;
}

std::string wideToNarrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c == 0) break;
        // Any character above 255 throws, so nothing is cut to its low byte.
        if (static_cast<unsigned long>(c) > 255) throw StringHelperException("Could not get the length of the wide string.");
        out += static_cast<char>(static_cast<unsigned char>(c));
    }
    return out;
}

std::string randomString(std::size_t length) {
    std::string out(length, '\0');
    // With the initial seed 1, the first draw is 41, so the first byte is (41 + 128) & 0xFF = 169.
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((crtRand() + 128) & 0xFF);
    return out;
}

std::string directoryOf(const std::string& path) {
    std::string copy(path);
    // Quotes are removed first, so "\"/tmp/x\"" gives "/tmp/", the same as "/tmp/x".
    replaceAll(copy, "\"", "");
    std::size_t last = copy.rfind(PATH_SEPARATOR);
    if (last == std::string::npos) return std::string();
    return copy.substr(0, last + 1);
}

}  // namespace util
