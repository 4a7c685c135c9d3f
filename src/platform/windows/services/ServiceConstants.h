#pragma once

#include <cstdint>

namespace windows {
namespace services {

// The numbers the service control interfaces speak, with the values the
// server registers and reports (they are stored in the registry's files).

// Access to the service control manager (SCManagerFactory::create). Connecting
// is always granted.
constexpr uint32_t MANAGER_CONNECT = 0x0001;
constexpr uint32_t MANAGER_CREATE_SERVICE = 0x0002;
constexpr uint32_t MANAGER_ALL_ACCESS = 0xF003F;

// Access to a service (SCManager::openService, SCManager::createService).
constexpr uint32_t SERVICE_ACCESS_CHANGE_CONFIG = 0x0002;
constexpr uint32_t SERVICE_ACCESS_QUERY_STATUS = 0x0004;
constexpr uint32_t SERVICE_ACCESS_START = 0x0010;
constexpr uint32_t SERVICE_ACCESS_STOP = 0x0020;
constexpr uint32_t SERVICE_ACCESS_INTERROGATE = 0x0080;
constexpr uint32_t ACCESS_DELETE = 0x10000;
constexpr uint32_t ACCESS_READ_CONTROL = 0x20000;
constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;
// Stands for every right of the manager or the service it is asked of.
constexpr uint32_t GENERIC_ALL_ACCESS = 0x10000000;

// Service type: a service in a process of its own (the only kind).
constexpr uint32_t SERVICE_OWN_PROCESS = 16;

// Start types (recorded; a start is always asked for, see Service::start).
constexpr uint32_t START_AUTOMATIC = 2;
constexpr uint32_t START_ON_DEMAND = 3;
constexpr uint32_t START_DISABLED = 4;

constexpr uint32_t ERROR_CONTROL_NORMAL = 1;

// Current states.
constexpr uint32_t STATE_STOPPED = 1;
constexpr uint32_t STATE_START_PENDING = 2;
constexpr uint32_t STATE_STOP_PENDING = 3;
constexpr uint32_t STATE_RUNNING = 4;

// Controls that reach ServiceMain::handleControl, and the controls a service
// accepts.
constexpr uint32_t CONTROL_STOP = 1;
constexpr uint32_t CONTROL_INTERROGATE = 4;
constexpr uint32_t CONTROL_PARAMCHANGE = 6;
constexpr uint32_t ACCEPT_STOP = 1;

// What a control handler answers for a control it does not implement.
constexpr uint32_t CONTROL_NOT_IMPLEMENTED = 120;

// A service's status as it reports it (ServiceMain::setStatus).
struct ServiceStatus {
    uint32_t serviceType = SERVICE_OWN_PROCESS;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// A service's status as the manager tells it (Service::queryStatus), with
// the id of its process while that runs (0 otherwise).
struct ServiceStatusProcess : ServiceStatus {
    uint32_t processId = 0;
};

}  // namespace services
}  // namespace windows
