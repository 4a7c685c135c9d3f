#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/windows/services/ServiceConstants.h"

namespace windows {
namespace services {

// The body of a service, run by ServiceDispatcherImpl::start. The derived
// class supplies the name, the body (run) and the control handler; the base
// keeps the status handle and the status record and reports.
//
// Calling order of a service run: the dispatcher calls run on a thread of its
// own; run calls registerHandler first, then setStatus for each change of
// state, does its work and reports STATE_STOPPED last. Control requests
// arrive through handleControl on the dispatcher's (main) thread meanwhile;
// a request that comes before registerHandler waits for it. setStatus and
// getStatus may be called from both threads.
class ServiceMain {
public:
    ServiceMain();
    virtual ~ServiceMain();

    ServiceMain(const ServiceMain&) = delete;
    ServiceMain& operator=(const ServiceMain&) = delete;

    virtual const std::string& getServiceName() const = 0;
    // argv[0] is the service's name, the rest the arguments it was started
    // with (Service::start).
    virtual void run(uint32_t argc, char** argv) = 0;
    // Answers a control request (CONTROL_STOP, CONTROL_INTERROGATE,
    // CONTROL_PARAMCHANGE); 0 when handled, CONTROL_NOT_IMPLEMENTED for a
    // control it does not know. eventType is 0 and eventData null.
    virtual uint32_t handleControl(uint32_t control, uint32_t eventType, void* eventData) = 0;

    // Stores the five values in the status record (the service type and the
    // service-specific exit code stay) and reports the whole record to the
    // service control manager. Throws ServiceMainException when it cannot
    // report (also before registerHandler); the record keeps the values.
    virtual void setStatus(uint32_t currentState, uint32_t controlsAccepted, uint32_t win32ExitCode,
                           uint32_t checkPoint, uint32_t waitHint);
    // Makes this object the receiver of the control requests of the running
    // dispatch and keeps its status handle. Throws ServiceMainException when
    // no dispatch runs in this process.
    virtual void registerHandler();

    // The status record as last stored.
    ServiceStatus getStatus() const;

private:
    struct StatusBlock;
    std::unique_ptr<StatusBlock> _status;
};

// The dispatcher's way into a service's control handler: context is the
// ServiceMain that registered; returns its handleControl's answer.
uint32_t serviceControlHandler(uint32_t control, uint32_t eventType, void* eventData, void* context);

}  // namespace services
}  // namespace windows
