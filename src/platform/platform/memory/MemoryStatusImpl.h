#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform/memory/MemoryStatus.h"

namespace platform {
namespace memory {

// The system's memory figures at one moment, in bytes.
struct MemoryStatusRecord {
    uint64_t availablePhysical;
    uint64_t totalPhysical;
};

// Reads the system's memory figures (/proc/meminfo: MemAvailable and
// MemTotal). Throws MemoryStatusException
// "Failed to get memory status using 'GlobalMemoryStatusEx'. " + system error text.
MemoryStatusRecord queryMemoryStatus();

// Takes MemAvailable and MemTotal (in kB) from the text of /proc/meminfo.
// False when either is missing, is not a number or does not fit 64 bits in
// bytes; record is then unchanged.
bool parseMemInfo(const char* text, std::size_t size, MemoryStatusRecord& record);

class MemoryStatusImpl final : public MemoryStatus {
public:
    uint64_t availablePhysical() override;
    uint64_t totalPhysical() override;
};

}  // namespace memory
}  // namespace platform
