/*
 * Carries out the operations on one named service against a shared ServiceRegistry. Each operation
 * first checks the access stored when the object was made, then reads or writes the service's
 * registration and status records. Any RegistryFailure is turned into a ServiceExceptionImpl whose
 * message starts with that operation's prefix. start, setDescription and remove hold the
 * registry's lock from the first read to the last write. control and queryStatus read the status
 * without the lock. After close, every operation does nothing, and queryStatus returns a default
 * status.
 */
#include "platform/windows/services/ServiceImpl.h"

#include <signal.h>

#include <cerrno>
#include <vector>

#include "foundation/debug/assertion.h"
#include "platform/windows/services/ServiceException.h"
#include "platform/windows/services/ServiceLauncher.h"
#include "platform/windows/services/ServiceRegistry.h"

namespace windows {
namespace services {

struct ServiceImpl::Handle {
    std::shared_ptr<const ServiceRegistry> registry;
    std::string name;
    uint32_t access;
};

ServiceImpl::ServiceImpl(std::shared_ptr<const ServiceRegistry> registry, const std::string& name, uint32_t access)
    : _serviceHandle(new Handle{std::move(registry), name, grantedAccess(access, SERVICE_ALL_ACCESS)}) {}

ServiceImpl::~ServiceImpl() = default;

void ServiceImpl::close() { _serviceHandle.reset(); }

void ServiceImpl::start(uint32_t argc, const char** argv) {
    ASSERT(_serviceHandle);
    if (!_serviceHandle) return;
    const ServiceRegistry& registry = *_serviceHandle->registry;
    try {
        requireAccess(_serviceHandle->access, SERVICE_ACCESS_START);
        std::vector<std::string> arguments;
        // The arguments are copied before the lock is taken; a null entry fails with EINVAL, and
        // argc 0 gives an empty list.
        for (uint32_t i = 0; i < argc; ++i) {
            if (!argv[i]) failWith(EINVAL);
            arguments.emplace_back(argv[i]);
        }
        // The lock covers both the check for a running instance and launchService, so two starters
        // cannot both find no instance and both launch one.
        const ServiceRegistry::Lock lock(registry);
        Registration registration;
        if (!registry.loadRegistration(_serviceHandle->name, registration)) failWith(ERROR_SERVICE_DOES_NOT_EXIST);
        StatusRecord record;
        // A status left behind by a process that has ended does not block a new start; only a live
        // process does.
        if (registry.loadStatus(_serviceHandle->name, record) && platform::process::isRunning(record.process)) {
            failWith(ERROR_SERVICE_ALREADY_RUNNING);
        }
        launchService(registry, registration, arguments);
    } catch (const RegistryFailure& failure) {
        rethrowAs<ServiceExceptionImpl>(failure, "Could not start service using the 'StartService' system call. ");
    }
}

void ServiceImpl::control(uint32_t control, const char* context) {
    ASSERT(_serviceHandle);
    if (!_serviceHandle) return;
    const ServiceRegistry& registry = *_serviceHandle->registry;
    try {
        requireAccess(_serviceHandle->access,
                      control == CONTROL_STOP ? SERVICE_ACCESS_STOP : SERVICE_ACCESS_INTERROGATE);
        StatusRecord record;
        const bool known = registry.loadStatus(_serviceHandle->name, record);
        // With no status record, observedStatus receives null, and the state it builds from that
        // is then treated as not active.
        const ServiceStatusProcess status = observedStatus(known ? &record : nullptr);
        if (status.processId == 0 || status.currentState == STATE_STOPPED) failWith(ERROR_SERVICE_NOT_ACTIVE);
        // Until the service itself reports, its process may not yet have
        // taken over the signals, which would end it.
        if (!record.reportedByService || (control == CONTROL_STOP && (status.controlsAccepted & ACCEPT_STOP) == 0)) {
            failWith(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        }
        // A stop sends SIGTERM and an interrogation sends SIGUSR1, the signals that the dispatcher
        // turns back into those controls.
        const int error =
            platform::process::signalProcess(record.process, control == CONTROL_STOP ? SIGTERM : SIGUSR1);
        // ESRCH means the process ended after its status was read; it is reported as not active,
        // and any other errno is passed on as the error number.
        if (error == ESRCH) failWith(ERROR_SERVICE_NOT_ACTIVE);
        if (error != 0) failWith(static_cast<uint32_t>(error));
    } catch (const RegistryFailure& failure) {
        rethrowAs<ServiceExceptionImpl>(failure, context);
    }
}

void ServiceImpl::stop() { control(CONTROL_STOP, "Could not stop service using the 'ControlService' system call. "); }

void ServiceImpl::interrogate() {
    control(CONTROL_INTERROGATE, "Could not interrogate service using the 'ControlService' system call. ");
}

ServiceStatusProcess ServiceImpl::queryStatus() {
    ASSERT(_serviceHandle);
    if (!_serviceHandle) return ServiceStatusProcess();
    try {
        requireAccess(_serviceHandle->access, SERVICE_ACCESS_QUERY_STATUS);
        StatusRecord record;
        const bool known = _serviceHandle->registry->loadStatus(_serviceHandle->name, record);
        return observedStatus(known ? &record : nullptr);
    } catch (const RegistryFailure& failure) {
        rethrowAs<ServiceExceptionImpl>(failure, "Could not query service status using 'QueryServiceStatusEx'. ");
    }
}

void ServiceImpl::setDescription(const char* text) {
    ASSERT(_serviceHandle);
    if (!_serviceHandle) return;
    // A null text throws before the access check, with its own message alone and no system error
    // text.
    if (!text) throw ServiceExceptionImpl("description sent to ServiceImpl::setDescription is NULL.");
    const ServiceRegistry& registry = *_serviceHandle->registry;
    try {
        requireAccess(_serviceHandle->access, SERVICE_ACCESS_CHANGE_CONFIG);
        const ServiceRegistry::Lock lock(registry);
        Registration registration;
        if (!registry.loadRegistration(_serviceHandle->name, registration)) failWith(ERROR_SERVICE_DOES_NOT_EXIST);
        // Only the description changes; every other field is saved back exactly as it was loaded.
        registration.description = text;
        registry.saveRegistration(registration);
    } catch (const RegistryFailure& failure) {
        rethrowAs<ServiceExceptionImpl>(failure, "Could not set service description using 'ChangeServiceConfig2'. ");
    }
}

void ServiceImpl::remove() {
    ASSERT(_serviceHandle);
    if (!_serviceHandle) return;
    const ServiceRegistry& registry = *_serviceHandle->registry;
    try {
        requireAccess(_serviceHandle->access, ACCESS_DELETE);
        const ServiceRegistry::Lock lock(registry);
        if (!registry.removeRegistration(_serviceHandle->name)) failWith(ERROR_SERVICE_DOES_NOT_EXIST);
        // A running instance keeps its status, so that it can still be
        // stopped and no second instance starts beside it.
        StatusRecord record;
        // The status is removed when there is none or when its process has already ended.
        if (!registry.loadStatus(_serviceHandle->name, record) || !platform::process::isRunning(record.process)) {
            registry.removeStatus(_serviceHandle->name);
        }
    } catch (const RegistryFailure& failure) {
        rethrowAs<ServiceExceptionImpl>(failure, "Could not delete service using 'DeleteService'. ");
    }
}

}  // namespace services
}  // namespace windows
