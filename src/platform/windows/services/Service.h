#pragma once

#include <cstdint>

#include "platform/windows/services/ServiceConstants.h"

namespace windows {
namespace services {

// An open service of the service control manager. Each call needs the
// access it was opened with (see ServiceConstants.h); a call without it fails
// with "Permission denied". One thread at a time. Failures are
// ServiceExceptionImpl; calls on a closed service are the assertion
// "_serviceHandle".
class Service {
public:
    virtual ~Service() = default;

    // Gives the service handle back; a second close does nothing.
    virtual void close() = 0;

    // Starts the service's program in a session of its own, detached from the
    // caller, and returns once the service has reported its status (at most
    // 30 seconds). The service's body gets the service name and these
    // arguments. Fails while an instance of the service runs.
    virtual void start(uint32_t argc, const char** argv) = 0;

    // Asks the service to stop; does not wait for it. Fails when the service
    // does not run or does not accept the stop control now.
    virtual void stop() = 0;

    // Sets the description. Null text throws without touching the registry.
    virtual void setDescription(const char* text) = 0;

    // Removes the registration. A running instance runs on and can still be
    // stopped through services opened before.
    virtual void remove() = 0;

    // Asks the running service to report its status again.
    virtual void interrogate() = 0;

    // The service's last reported status. A service whose process ended
    // without reporting that it stopped is stopped with the exit code
    // ERROR_PROCESS_ABORTED (ServiceErrors.h); one never started is stopped
    // with exit code 0.
    virtual ServiceStatusProcess queryStatus() = 0;
};

}  // namespace services
}  // namespace windows
