/*
 * Implements the manager over a ServiceRegistry that the connection shares with every ServiceImpl
 * it opens, so services keep working after the connection closes. Each method signals its errors
 * through failWith, which throws a RegistryFailure carrying an error code. Each public method
 * catches that RegistryFailure and rethrows it as the documented exception type, with an
 * OpenSCManager, OpenService or CreateService context text. The codes for a missing or an existing
 * service select the more specific exception types.
 */
#include "platform/windows/services/SCManagerImpl.h"

#include <cerrno>

#include "foundation/util/FixedStream.h"
#include "platform/windows/services/SCManagerException.h"
#include "platform/windows/services/ServiceException.h"
#include "platform/windows/services/ServiceImpl.h"
#include "platform/windows/services/ServiceRegistry.h"

namespace windows {
namespace services {
namespace {

// The error of a call through a closed connection, as of a call on a closed
// descriptor.
const uint32_t CLOSED_HANDLE = EBADF;

// Whether a text argument is left out.
bool absent(const char* text) { return !text || !*text; }

// A std::string can hold '\0' bytes that the stored text would cut short: "a\0b" has size 3, find
// returns 1, so it is rejected.
bool holdsZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

// The registration that createService describes; fails with EINVAL for what
// this manager cannot run.
Registration describe(const std::string& name, const char* displayName, uint32_t serviceType, uint32_t startType,
                      uint32_t errorControl, const std::vector<std::string>& command) {
    // The registry's own name rules are applied before any field is copied or checked.
    ServiceRegistry::checkName(name);
    Registration registration;
    registration.name = name;
    // Null and "" both mean no display name: name "svc" with displayName "" records "svc".
    registration.displayName = absent(displayName) ? name : displayName;
    registration.serviceType = serviceType;
    registration.startType = startType;
    registration.errorControl = errorControl;
    registration.command = command;
    // The program is run from the folder "/", so it must be named in full.
    if (registration.displayName.size() > 256 || serviceType != SERVICE_OWN_PROCESS || startType > START_DISABLED ||
        errorControl > 3 || command.empty() || command[0].empty() || command[0][0] != '/' || holdsZeroByte(name)) {
        // Rejected: a display name over 256 bytes, a type other than SERVICE_OWN_PROCESS, a start
        // type above START_DISABLED (4), an error control above 3, an empty command, or a relative
        // program such as {"bin/app"}.
        failWith(EINVAL);
    }
    // Every argument is checked, not just the program, because all of them are passed to the
    // program exactly as given.
    for (const std::string& argument : command) {
        if (holdsZeroByte(argument)) failWith(EINVAL);
    }
    return registration;
}

}  // namespace

// The registry is shared with the services opened here. access holds the manager rights granted at
// construction, and createService checks it.
struct SCManagerImpl::Handle {
    std::shared_ptr<const ServiceRegistry> registry;
    uint32_t access;
};

// The host is checked before the registry is touched, so a remote host fails with ENOTSUP even
// when the folder is usable. MANAGER_CONNECT is ORed in whatever grantedAccess returns.
SCManagerImpl::SCManagerImpl(const char* host, uint32_t access) {
    try {
        // Only this machine's manager can be reached.
        if (!absent(host)) failWith(ENOTSUP);
        _handle.reset(new Handle{std::make_shared<ServiceRegistry>(),
                                 grantedAccess(access, MANAGER_ALL_ACCESS) | MANAGER_CONNECT});
    } catch (const RegistryFailure& failure) {
        util::FixedStream<4096> context;
        context << "Could not open Service Control Manager using 'OpenSCManager'. Host: " << (host ? host : "(null)")
                << ". ";
        // The constructor does not complete, so no half-made connection escapes. rethrowAs adds
        // the text of failure's code after the context.
        rethrowAs<SCManagerExceptionImpl>(failure, context.c_str());
    }
}

SCManagerImpl::~SCManagerImpl() = default;

// Resetting an already null handle does nothing, which is why a second close is harmless. Services
// opened earlier still hold their own reference to the registry.
void SCManagerImpl::close() { _handle.reset(); }

std::unique_ptr<Service> SCManagerImpl::openService(const std::string& name, uint32_t access) {
    // Declared outside the try so that the name read from the registry is still available after
    // it.
    Registration registration;
    try {
        if (!_handle) failWith(CLOSED_HANDLE);
        // A false return is turned into ERROR_SERVICE_DOES_NOT_EXIST so that the catch below can
        // tell it apart from a registry error or a closed handle.
        if (!_handle->registry->loadRegistration(name, registration)) failWith(ERROR_SERVICE_DOES_NOT_EXIST);
    } catch (const RegistryFailure& failure) {
        const std::string context = "Error opening the '" + name + " 'using the 'OpenService' system call. ";
        // Only the missing-service code selects ServiceDoesNotExistsException; a closed handle
        // (EBADF) or any other registry failure becomes ServiceExceptionImpl.
        if (failure.code == ERROR_SERVICE_DOES_NOT_EXIST) rethrowAs<ServiceDoesNotExistsException>(failure, context);
        rethrowAs<ServiceExceptionImpl>(failure, context);
    }
    // Uses the name as the registry recorded it, which can differ in letter case from the one
    // asked for, because the lookup ignores case.
    return std::unique_ptr<Service>(new ServiceImpl(_handle->registry, registration.name, access));
}

std::unique_ptr<Service> SCManagerImpl::createService(const std::string& name, const char* displayName,
                                                      uint32_t access, uint32_t serviceType, uint32_t startType,
                                                      uint32_t errorControl, const std::vector<std::string>& command,
                                                      const char* loadOrderGroup, uint32_t* tagId,
                                                      const char* dependencies, const char* serviceStartName,
                                                      const char* password) {
    try {
        // The order is closed handle, then access, then fields: a closed connection reports EBADF
        // even when the arguments are also invalid.
        if (!_handle) failWith(CLOSED_HANDLE);
        requireAccess(_handle->access, MANAGER_CREATE_SERVICE);
        const Registration registration = describe(name, displayName, serviceType, startType, errorControl, command);
        // A service runs as the user who manages it, with nothing before it.
        if (!absent(loadOrderGroup) || tagId || !absent(dependencies) || !absent(serviceStartName) ||
            !absent(password)) {
            failWith(EINVAL);
        }
        // Held from the lookup through the save, so the existence check and the write happen under
        // one lock.
        const ServiceRegistry::Lock lock(*_handle->registry);
        Registration existing;
        // The lookup ignores case, so "SVC" is refused when "svc" is registered.
        if (_handle->registry->loadRegistration(name, existing)) failWith(ERROR_SERVICE_EXISTS);
        _handle->registry->saveRegistration(registration);
    } catch (const RegistryFailure& failure) {
        const char* context = "Error creating new service using the 'CreateService' system call. ";
        if (failure.code == ERROR_SERVICE_EXISTS) rethrowAs<ServiceAlreadyExistsException>(failure, context);
        rethrowAs<ServiceExceptionImpl>(failure, context);
    }
    return std::unique_ptr<Service>(new ServiceImpl(_handle->registry, name, access));
}

}  // namespace services
}  // namespace windows
