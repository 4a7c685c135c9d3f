#pragma once

#include <cstdint>
#include <memory>

namespace windows {
namespace services {

class SCManager;

// Makes connections to the service control manager.
class SCManagerFactory {
public:
    virtual ~SCManagerFactory() = default;

    // A new connection to the manager of host (null: this machine) with the
    // given access (see ServiceConstants.h), owned by the caller. Throws
    // SCManagerException.
    virtual std::unique_ptr<SCManager> create(const char* host, uint32_t access) = 0;
};

}  // namespace services
}  // namespace windows
