#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/io/FileDescriptor.h"
#include "foundation/platform/process/ProcessIdentity.h"
#include "platform/windows/services/ServiceConstants.h"

namespace windows {
namespace services {

class ServiceMain;
class ServiceRegistry;

// How a process that runs as a service reports its status to what started
// it: the registry's status file when the service control manager started it
// (QUARVEL_SCM_SERVICE), systemd's notification socket when it runs as a
// systemd service (NOTIFY_SOCKET), or both. Internal to the service layer:
// the dispatcher makes it, ServiceMain::registerHandler receives it as its
// status handle.
class ServiceConnection {
public:
    // The connection that the environment describes. Throws RegistryFailure
    // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the process was started
    // by neither, or when the manager's status record is not this process's;
    // the error number when the registry or the socket cannot be used.
    // serviceName stands in for the name under systemd alone.
    static std::shared_ptr<ServiceConnection> fromEnvironment(const std::string& serviceName);
    ~ServiceConnection();

    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    const std::string& serviceName() const { return _name; }
    // The arguments the service was started with.
    const std::vector<std::string>& arguments() const { return _arguments; }

    // Reports a status: written to the status file; on the notification
    // socket "READY=1" when the service first runs and "STOPPING=1" when it
    // first stops or is about to. Callers serialise their reports. Throws
    // RegistryFailure.
    void report(const ServiceStatus& status);

private:
    ServiceConnection() = default;
    void notify(const char* message);

    std::unique_ptr<ServiceRegistry> _registry;
    std::string _name;
    std::vector<std::string> _arguments;
    platform::process::ProcessIdentity _process;
    io::FileDescriptor _notifySocket;
    // The socket's address (a sockaddr_un) and its length.
    std::vector<char> _notifyAddress;
    bool _ready = false;
    bool _stopping = false;
};

// The dispatcher's side of ServiceMain::registerHandler. The connection of
// the dispatch that runs in this process; throws RegistryFailure
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when none runs.
std::shared_ptr<ServiceConnection> dispatchedConnection();
// Makes context the receiver of the running dispatch's control requests
// (those that came before are delivered now).
void acceptControls(ServiceMain* context);

}  // namespace services
}  // namespace windows
