/*
 * Carries out the command line's service actions against the local service control manager. Each
 * action connects asking only for the access it needs. uninstall, start and stop go through
 * withInstalledService, which checks that the service is registered first, so a missing service
 * fails with ServiceDoesNotExistsException. The unique_ptrs release the service handle before the
 * manager, in reverse order of declaration.
 */
#include "server/ServiceActions.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/windows/file/ModuleImpl.h"
#include "platform/windows/services/SCManager.h"
#include "platform/windows/services/SCManagerFactoryImpl.h"
#include "platform/windows/services/Service.h"
#include "platform/windows/services/ServiceConstants.h"
#include "platform/windows/services/ServiceException.h"
#include "server/ServerConstants.h"

namespace borvane {
namespace quarvel {

namespace {

using namespace windows::services;

// A null machine name means this machine.
std::unique_ptr<SCManager> connect(uint32_t access) { return SCManagerFactoryImpl().create(nullptr, access); }

// Opens the installed service with access and lets action use it; the
// service goes before the manager.
template <class Action>
void withInstalledService(const std::string& serviceName, uint32_t access, Action action) {
    // Connect access is enough to open an existing service. The access the action needs is asked
    // for on the service itself.
    const std::unique_ptr<SCManager> manager = connect(MANAGER_CONNECT);
    if (!isServiceInstalled(serviceName, *manager)) {
        throw ServiceDoesNotExistsException("The service with the name '" + serviceName + "' is not installed.");
    }
    const std::unique_ptr<Service> service = manager->openService(serviceName, access);
    action(*service);
}

}  // namespace

bool isServiceInstalled(const std::string& serviceName, SCManager& manager) {
    try {
        // Opens with the smallest access only to test that the service is there. The opened
        // service is dropped at once, and any other open error passes to the caller.
        manager.openService(serviceName, ACCESS_READ_CONTROL);
        return true;
    } catch (const ServiceDoesNotExistsException&) {
        return false;
    }
}

void installService(const std::string& serviceName, const std::string& configPath) {
    const std::unique_ptr<SCManager> manager = connect(MANAGER_CREATE_SERVICE);
    // Checked before creating, so a second install fails with its own exception.
    if (isServiceInstalled(serviceName, *manager)) {
        throw ServiceAlreadyExistsException("The service with the name '" + serviceName + "' is already installed.");
    }
    // The program and its arguments stay apart: a path with blanks is one
    // argument, and no shell ever reads them.
    const std::vector<std::string> command{windows::file::ModuleImpl().getFileName(nullptr), FLAG_SCM, FLAG_CONFIG,
                                           configPath};
    // The service name is also its display name. It runs in its own process and starts with the
    // system.
    const std::unique_ptr<Service> service =
        manager->createService(serviceName, serviceName.c_str(), SERVICE_ALL_ACCESS, SERVICE_OWN_PROCESS,
                               START_AUTOMATIC, ERROR_CONTROL_NORMAL, command, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
    service->setDescription(PRODUCT_DESCRIPTION);
}

void uninstallService(const std::string& serviceName) {
    withInstalledService(serviceName, ACCESS_DELETE, [](Service& service) { service.remove(); });
}

void startService(const std::string& serviceName) {
    // Started with no extra arguments, so the service runs with only the command registered at
    // install.
    withInstalledService(serviceName, SERVICE_ACCESS_START, [](Service& service) { service.start(0, nullptr); });
}

void stopService(const std::string& serviceName) {
    withInstalledService(serviceName, SERVICE_ACCESS_STOP, [](Service& service) { service.stop(); });
}

}  // namespace quarvel
}  // namespace borvane
