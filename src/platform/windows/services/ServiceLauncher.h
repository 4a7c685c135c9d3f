#pragma once

#include <string>
#include <vector>

namespace windows {
namespace services {

class ServiceRegistry;
struct Registration;

// Starts the registered program as the service's process and returns once
// the service has reported its status. The caller holds the registry's lock
// and has made sure that no instance runs. The process runs in a session of
// its own, detached from the caller (it survives the caller's end), in the
// folder "/", with standard input and output on /dev/null, no other open
// descriptors, default signal handling, umask 027 and an environment of its
// own: PATH, QUARVEL_SCM_SERVICE (the name), QUARVEL_SCM_DIR (the
// registry folder), and QUARVEL_LOOPBACK_ONLY and QUARVEL_LOCK_DIR when the
// caller's environment holds them. The manager records the process and the start arguments
// as the service's status before the program runs. Throws RegistryFailure:
// the error number of a program that cannot be run (its status is then
// stopped with that number), ERROR_SERVICE_REQUEST_TIMEOUT when the service
// ends or stays silent for 30 seconds.
void launchService(const ServiceRegistry& registry, const Registration& registration,
                   const std::vector<std::string>& arguments);

}  // namespace services
}  // namespace windows
