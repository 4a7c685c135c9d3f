#pragma once

#include <cstdint>
#include <string>

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace file {

class DiskSpaceException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

class DiskSpace {
public:
    virtual ~DiskSpace() = default;
    // All free bytes of the volume that holds directory (quotas and the
    // blocks kept for the administrator not subtracted). Throws
    // DiskSpaceException.
    virtual uint64_t getFreeSpace(const std::string& directory) = 0;
};

}  // namespace file
}  // namespace windows
