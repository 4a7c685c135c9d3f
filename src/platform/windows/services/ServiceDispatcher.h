#pragma once

namespace windows {
namespace services {

class ServiceMain;

// Runs a process's service under the service control manager.
class ServiceDispatcher {
public:
    virtual ~ServiceDispatcher() = default;

    // Runs serviceMain as this process's service; returns when its body has
    // returned. Throws ServiceDispatcherException when the process was not
    // started as a service.
    virtual void start(ServiceMain* serviceMain) = 0;
};

}  // namespace services
}  // namespace windows
