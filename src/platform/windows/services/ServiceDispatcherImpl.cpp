/*
 * Runs a service body on its own thread while the dispatching thread turns SIGTERM, SIGINT, SIGHUP
 * and SIGUSR1 into control codes for the body's handler. A process-wide Dispatch, reached through
 * current under dispatchLock, lets serviceMainProc, dispatchedConnection and acceptControls find
 * the running ServiceMain, its connection and its handler from the body's side. start builds the
 * connection, claims the slot and blocks the signals, in that order, before it starts the thread.
 * Controls are queued until the body registers its handler through acceptControls. Once the body
 * has finished, start joins the thread and undoes each step in reverse.
 */
#include "platform/windows/services/ServiceDispatcherImpl.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/debug/assertion.h"
#include "platform/platform/thread/Runnable.h"
#include "platform/platform/thread/ThreadImpl.h"
#include "platform/windows/services/ServiceConnection.h"
#include "platform/windows/services/ServiceDispatcherException.h"
#include "platform/windows/services/ServiceMain.h"
#include "platform/windows/services/ServiceRegistry.h"

namespace windows {
namespace services {
namespace {

// How often the dispatcher looks whether the body has returned and whether
// a handler has registered, between signals.
constexpr long TICK_NANOSECONDS = 100 * 1000 * 1000;

// The one dispatch of the process.
struct Dispatch {
    ServiceMain* serviceMain = nullptr;
    std::shared_ptr<ServiceConnection> connection;
    // The registered control handler's context; null before.
    std::atomic<ServiceMain*> handler{nullptr};
    // Set by the service thread and read by the dispatching loop; it is atomic because the two
    // threads share it without a lock.
    std::atomic<bool> finished{false};
};

std::mutex dispatchLock;
// Read and written only under dispatchLock; null between dispatches.
Dispatch* current = nullptr;

// SIGUSR1 asks for an interrogate and SIGHUP for a parameter change; SIGTERM and SIGINT both fall
// to the default case and stop the service.
uint32_t controlOf(int signal) {
    switch (signal) {
        case SIGUSR1:
            return CONTROL_INTERROGATE;
        case SIGHUP:
            return CONTROL_PARAMCHANGE;
        default:
            return CONTROL_STOP;
    }
}

// The service thread's body.
class ServiceBody : public platform::thread::Runnable {
public:
    // The argv pointers point into the strings of arguments, so those strings must outlive the
    // body. The trailing null makes argc size - 1: {"svc", "-v"} gives argc 2.
    ServiceBody(Dispatch& dispatch, const std::vector<std::string>& arguments) : _dispatch(dispatch) {
        for (const std::string& argument : arguments) _argv.push_back(const_cast<char*>(argument.c_str()));
        _argv.push_back(nullptr);
    }
    void run() override {
        serviceMainProc(static_cast<uint32_t>(_argv.size() - 1), _argv.data());
        // Set only after the body has returned, which is what ends the dispatching loop.
        _dispatch.finished = true;
    }

private:
    Dispatch& _dispatch;
    std::vector<char*> _argv;
};

// Makes the dispatch the process's one, and undoes it.
class DispatchSlot {
public:
    explicit DispatchSlot(Dispatch& dispatch) {
        std::lock_guard<std::mutex> held(dispatchLock);
        // A second start while a dispatch runs fails with ERROR_SERVICE_ALREADY_RUNNING and leaves
        // the first dispatch in place.
        if (current) failWith(ERROR_SERVICE_ALREADY_RUNNING);
        current = &dispatch;
    }
    ~DispatchSlot() {
        std::lock_guard<std::mutex> held(dispatchLock);
        current = nullptr;
    }
    DispatchSlot(const DispatchSlot&) = delete;
    DispatchSlot& operator=(const DispatchSlot&) = delete;
};

// Blocks the control signals on this thread, and at the end drops those
// still pending and restores the mask.
class BlockedSignals {
public:
    BlockedSignals() {
        sigemptyset(&_set);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&_set, signal);
        // The signals are blocked before the service thread is created, and POSIX threads inherit
        // their creator's mask. The signals therefore stay pending for sigtimedwait instead of
        // taking their default action.
        const int error = pthread_sigmask(SIG_BLOCK, &_set, &_previous);
        if (error != 0) failWith(static_cast<uint32_t>(error));
    }
    ~BlockedSignals() {
        const timespec now{0, 0};
        // A zero timeout drains pending signals without waiting, so a late SIGTERM does not end
        // the process once the mask is restored.
        while (sigtimedwait(&_set, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &_previous, nullptr);
    }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

    // The next control signal, or 0 after a tick without one.
    int next() const {
        const timespec tick{0, TICK_NANOSECONDS};
        const int signal = sigtimedwait(&_set, nullptr, &tick);
        // Both a timeout and an interrupted wait return -1, and both are reported as 0.
        return signal > 0 ? signal : 0;
    }

private:
    sigset_t _set;
    sigset_t _previous;
};

// Joins the service thread however the dispatch ends.
class ServiceThread {
public:
    // The thread starts in the constructor and is joined in the destructor, so leaving start's
    // block by any path waits for the body.
    explicit ServiceThread(platform::thread::Runnable& body) : _thread(nullptr, &body, "service") { _thread.start(); }
    ~ServiceThread() { _thread.join(); }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

private:
    platform::thread::ThreadImpl _thread;
};

}  // namespace

std::shared_ptr<ServiceConnection> dispatchedConnection() {
    std::lock_guard<std::mutex> held(dispatchLock);
    if (!current) failWith(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return current->connection;
}

void acceptControls(ServiceMain* context) {
    std::lock_guard<std::mutex> held(dispatchLock);
    // Without a running dispatch the call is ignored.
    if (current) current->handler = context;
}

void serviceMainProc(uint32_t argc, char** argv) {
    ServiceMain* serviceMain;
    {
        std::lock_guard<std::mutex> held(dispatchLock);
        serviceMain = current ? current->serviceMain : nullptr;
    }
    // The body is meant to run only inside a dispatch; the check below still skips run when there
    // is none.
    ASSERT(serviceMain);
    if (serviceMain) serviceMain->run(argc, argv);
}

void ServiceDispatcherImpl::start(ServiceMain* serviceMain) {
    ASSERT(serviceMain);
    // Declared before slot and signals, so it is destroyed after them: current is cleared before
    // this object goes away.
    Dispatch dispatch;
    dispatch.serviceMain = serviceMain;
    std::unique_ptr<DispatchSlot> slot;
    std::unique_ptr<BlockedSignals> signals;
    try {
        // Made before the slot is claimed, so a process not started as a service never claims it.
        // A RegistryFailure from any of the three steps becomes ServiceDispatcherException.
        dispatch.connection = ServiceConnection::fromEnvironment(serviceMain->getServiceName());
        slot.reset(new DispatchSlot(dispatch));
        signals.reset(new BlockedSignals);
    } catch (const RegistryFailure& failure) {
        rethrowAs<ServiceDispatcherException>(failure,
                                              "Could not start service dispatcher using 'StartServiceCtrlDispatcher'. ");
    }

    // argv[0] is the service name, followed by the recorded arguments: name "svc" recorded with
    // ["-v"] gives argc 2.
    std::vector<std::string> arguments{dispatch.connection->serviceName()};
    arguments.insert(arguments.end(), dispatch.connection->arguments().begin(),
                     dispatch.connection->arguments().end());
    ServiceBody body(dispatch, arguments);
    bool handlerFailed = false;
    std::string handlerError;
    {
        ServiceThread thread(body);
        // Requests that come before the body registers its handler wait for it.
        std::vector<uint32_t> waiting;
        while (!dispatch.finished) {
            // Each pass waits at most one tick (100 ms), so finished and handler are checked at
            // least that often.
            if (const int signal = signals->next()) waiting.push_back(controlOf(signal));
            ServiceMain* handler = dispatch.handler;
            // Controls accumulate until a handler registers. Those still queued when the body
            // finishes are dropped.
            if (!handler || dispatch.finished) continue;
            for (const uint32_t control : waiting) {
                try {
                    // A failing handler does not stop the loop. Only the first failure's text is
                    // kept for the exception thrown after the join.
                    serviceControlHandler(control, 0, nullptr, handler);
                } catch (const exceptions::Exception& e) {
                    if (!handlerFailed) handlerError = e.what();
                    handlerFailed = true;
                }
            }
            waiting.clear();
        }
    }
    if (handlerFailed) throw ServiceDispatcherException("A service control handler failed. " + handlerError);
}

}  // namespace services
}  // namespace windows
