#pragma once

#include <cstdint>

#include "foundation/exceptions/Exception.h"

namespace platform {
namespace memory {

class MemoryStatusException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// The machine's physical memory in bytes, asked afresh on every call. Safe
// from any thread. Throws MemoryStatusException.
class MemoryStatus {
public:
    virtual ~MemoryStatus() = default;
    virtual uint64_t availablePhysical() = 0;
    virtual uint64_t totalPhysical() = 0;
};

}  // namespace memory
}  // namespace platform
