/*
 * Reads the system clocks: the local time through the reentrant localtime_r and asctime_r, and the
 * thread CPU clock and monotonic clock converted to milliseconds.
 */
#include "foundation/util/DateAndTime.h"

#include <cstring>
#include <ctime>

namespace util {

std::string currentDateAndTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {0};
    // If either conversion fails, the result is the empty text.
    if (!localtime_r(&now, &local) || !asctime_r(&local, text)) return std::string();
    std::size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') --n;
    return std::string(text, n);
}

double threadCpuMilliseconds() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) * 1000.0 + static_cast<double>(used.tv_nsec) / 1000000.0;
}

uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Converts to milliseconds in 64 bits, then truncates to 32 bits, so the count wraps.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace util
