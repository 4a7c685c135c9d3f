#pragma once

#include <cstdint>
#include <string>

namespace util {

// The local time as the runtime's asctime form without its line break,
// e.g. "Sat Dec 12 18:59:18 2026" (24 characters).
std::string currentDateAndTime();

// The system's millisecond tick count: monotonic, wrapping at 2^32.
uint32_t tickCount();

// The processor time the calling thread has used, in milliseconds (with
// their fractions): it does not advance while the thread waits for a core.
double threadCpuMilliseconds();

}  // namespace util
