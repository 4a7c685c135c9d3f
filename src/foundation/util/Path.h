#pragma once

namespace util {

// The one path separator of the system. Paths are joined as texts with it;
// nothing is normalised.
constexpr char PATH_SEPARATOR = '/';
constexpr const char* PATH_SEPARATOR_TEXT = "/";

}  // namespace util
