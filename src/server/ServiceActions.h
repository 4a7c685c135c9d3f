#pragma once

#include <string>

namespace windows {
namespace services {
class SCManager;
}
}  // namespace windows

namespace borvane {
namespace quarvel {

// The service actions of the command line: register the server as a
// service, remove, start and stop that registration. Each opens its own
// connection to this machine's service control manager and gives back the
// connection and the service before it returns, also when it fails. Failures
// are the errors of the service layer (windows::services), and
// ServiceAlreadyExistsException or ServiceDoesNotExistsException when the
// service is, or is not, installed already.

// Registers the running program as the service serviceName, automatically
// started in a process of its own, with the command: this program's full
// path, "-scm", "-config" and configPath unchanged, each one argument (a
// relative path means the program's folder, since the server works from
// there).
void installService(const std::string& serviceName, const std::string& configPath);
void uninstallService(const std::string& serviceName);
// Returns once the service has reported its first status (the server has not
// read its configuration yet).
void startService(const std::string& serviceName);
// Asks the service to stop; does not wait for it.
void stopService(const std::string& serviceName);

// Whether a service of that name is registered with manager. Throws the
// errors of opening it other than its absence.
bool isServiceInstalled(const std::string& serviceName, windows::services::SCManager& manager);

}  // namespace quarvel
}  // namespace borvane
