#pragma once

#include <cstdint>

#include "foundation/platform/errorresources/ErrorMapper.h"

namespace windows {
namespace services {

// The error numbers of the service control manager. Messages of the service
// layer end with the system error text of these numbers, whose texts this
// table supplies (the operating system has none for them). Failures of the
// system itself keep their errno: access refused is EACCES or EPERM, a bad
// argument or name EINVAL, a missing program ENOENT.
constexpr uint32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr uint32_t ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr uint32_t ERROR_PROCESS_ABORTED = 1067;
constexpr uint32_t ERROR_SERVICE_EXISTS = 1073;

// Read-only after construction; any number of threads may look texts up.
class ServiceErrors final : public platform::errorresources::ErrorMapper {
public:
    Result lookup(uint32_t code) const override;

    // One process-wide table (never destroyed).
    static const ServiceErrors& shared();
};

}  // namespace services
}  // namespace windows
