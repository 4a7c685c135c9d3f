#include "platform/windows/services/ServiceMain.h"

#include <cerrno>
#include <mutex>

#include "platform/windows/services/ServiceConnection.h"
#include "platform/windows/services/ServiceMainException.h"
#include "platform/windows/services/ServiceRegistry.h"

namespace windows {
namespace services {

struct ServiceMain::StatusBlock {
    // Reports of the body and of the control handler reach the manager in
    // the order they store their record.
    mutable std::mutex lock;
    // The status handle; null before registerHandler.
    std::shared_ptr<ServiceConnection> handle;
    ServiceStatus status;
    // Set once the stopped state has reached the manager: the handle is then
    // spent, and a late report (of a control that came while the service
    // stopped) fails instead of undoing it.
    bool stopped = false;
};

ServiceMain::ServiceMain() : _status(new StatusBlock) {}

ServiceMain::~ServiceMain() = default;

void ServiceMain::setStatus(uint32_t currentState, uint32_t controlsAccepted, uint32_t win32ExitCode,
                            uint32_t checkPoint, uint32_t waitHint) {
    std::lock_guard<std::mutex> held(_status->lock);
    try {
        if (_status->stopped) failWith(EBADF);
        ServiceStatus& status = _status->status;
        status.currentState = currentState;
        status.controlsAccepted = controlsAccepted;
        status.win32ExitCode = win32ExitCode;
        status.checkPoint = checkPoint;
        status.waitHint = waitHint;
        // A report without a status handle is one with an invalid handle.
        if (!_status->handle) failWith(EBADF);
        _status->handle->report(status);
        _status->stopped = currentState == STATE_STOPPED;
    } catch (const RegistryFailure& failure) {
        rethrowAs<ServiceMainException>(failure, "Failed setting service status using 'SetServiceStatus'. ");
    }
}

void ServiceMain::registerHandler() {
    try {
        {
            std::lock_guard<std::mutex> held(_status->lock);
            _status->handle = dispatchedConnection();
        }
        // Only now: the first request may want to report.
        acceptControls(this);
    } catch (const RegistryFailure& failure) {
        rethrowAs<ServiceMainException>(
            failure, "Failed registering a service control handler using 'RegisterServiceCtrlHandlerEx'. ");
    }
}

ServiceStatus ServiceMain::getStatus() const {
    std::lock_guard<std::mutex> held(_status->lock);
    return _status->status;
}

uint32_t serviceControlHandler(uint32_t control, uint32_t eventType, void* eventData, void* context) {
    return static_cast<ServiceMain*>(context)->handleControl(control, eventType, eventData);
}

}  // namespace services
}  // namespace windows
