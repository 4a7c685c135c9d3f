#pragma once

#include <memory>
#include <string>

#include "platform/windows/services/Service.h"

namespace windows {
namespace services {

class ServiceRegistry;

// A service opened through SCManagerImpl (see Service). Messages, each
// followed by the system error text:
//   start           "Could not start service using the 'StartService' system call. "
//   stop            "Could not stop service using the 'ControlService' system call. "
//   interrogate     "Could not interrogate service using the 'ControlService' system call. "
//   queryStatus     "Could not query service status using 'QueryServiceStatusEx'. "
//   setDescription  "Could not set service description using 'ChangeServiceConfig2'. ", and
//                   "description sent to ServiceImpl::setDescription is NULL." alone
//   remove          "Could not delete service using 'DeleteService'. "
class ServiceImpl final : public Service {
public:
    // Made by SCManagerImpl.
    ServiceImpl(std::shared_ptr<const ServiceRegistry> registry, const std::string& name, uint32_t access);
    ~ServiceImpl() override;

    ServiceImpl(const ServiceImpl&) = delete;
    ServiceImpl& operator=(const ServiceImpl&) = delete;

    void close() override;
    void start(uint32_t argc, const char** argv) override;
    void stop() override;
    void setDescription(const char* text) override;
    void remove() override;
    void interrogate() override;
    ServiceStatusProcess queryStatus() override;

private:
    struct Handle;
    // Asks the running service for control (CONTROL_STOP or
    // CONTROL_INTERROGATE); a failure's message starts with context.
    void control(uint32_t control, const char* context);

    // The service handle; null once closed.
    std::unique_ptr<Handle> _serviceHandle;
};

}  // namespace services
}  // namespace windows
