#pragma once

#include <string>

namespace util {

// The local time as the runtime's asctime form without its line break,
// e.g. "Sat Dec 12 18:59:18 2026" (24 characters).
std::string currentDateAndTime();

}  // namespace util
