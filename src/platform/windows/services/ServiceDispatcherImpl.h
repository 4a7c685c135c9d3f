#pragma once

#include <cstdint>

#include "platform/windows/services/ServiceDispatcher.h"

namespace windows {
namespace services {

// Runs a process's one service. A process is started as a service either by
// the service control manager (Service::start sets QUARVEL_SCM_SERVICE) or
// by systemd (NOTIFY_SOCKET, a unit of Type=notify); from a console start
// fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
//
// start blocks SIGTERM, SIGINT, SIGHUP and SIGUSR1 on the calling thread,
// which must be the process's only thread so far (threads made later inherit
// the mask; an earlier thread could receive the signals and end the
// process). It then runs the service's body on a thread of its own and turns
// the signals into control requests on the calling thread until the body
// returns: SIGTERM and SIGINT are CONTROL_STOP, SIGUSR1 is
// CONTROL_INTERROGATE, SIGHUP is CONTROL_PARAMCHANGE. Under systemd the
// service's reports of running and of stopping reach systemd as "READY=1"
// and "STOPPING=1". Afterwards the signals that are still pending are
// dropped and the signal mask is restored.
//
// One dispatch per process at a time (a second fails with
// ERROR_SERVICE_ALREADY_RUNNING). Errors are ServiceDispatcherException
// "Could not start service dispatcher using 'StartServiceCtrlDispatcher'. "
// + system error text; an error that the control handler throws is kept and,
// once the body has returned, thrown as ServiceDispatcherException
// "A service control handler failed. " + its message.
class ServiceDispatcherImpl final : public ServiceDispatcher {
public:
    void start(ServiceMain* serviceMain) override;
};

// The service thread's entry: runs the dispatched ServiceMain's body.
void serviceMainProc(uint32_t argc, char** argv);

}  // namespace services
}  // namespace windows
