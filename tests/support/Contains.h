#pragma once

#include <string>

namespace testsupport {

// Whether text holds part anywhere.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace testsupport
