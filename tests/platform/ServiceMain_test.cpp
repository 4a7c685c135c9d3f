/*
 * Tests the service main object and the service dispatcher in one process, with no service manager
 * present. A status report or handler registration fails outside a dispatcher, and the dispatcher
 * refuses to start unless the registry records this very process as the named service. With a
 * notify socket set, the dispatcher runs the body on its own thread, turns signals sent to the
 * caller into controls that the handler runs on the caller's thread, and sends READY=1 and
 * STOPPING=1 to systemd. A handler that throws is reported by start only after the body has
 * returned.
 */
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/platform/thread/CurrentThread.h"
#include "platform/windows/services/ServiceDispatcherException.h"
#include "platform/windows/services/ServiceDispatcherImpl.h"
#include "platform/windows/services/ServiceErrors.h"
#include "platform/windows/services/ServiceMain.h"
#include "platform/windows/services/ServiceMainException.h"
#include "platform/windows/services/ServiceRegistry.h"
#include "ServiceTestSupport.h"
#include "support/ErrorText.h"

namespace {

using namespace windows::services;
using platform::thread::currentThreadId;
using platformtest::Gate;
using servicetest::NotifySocket;
using servicetest::RegistryFolder;
using testsupport::errorOf;

// The shared start of every dispatcher failure message; each test appends the text of the expected
// error code.
const std::string DISPATCHER = "Could not start service dispatcher using 'StartServiceCtrlDispatcher'. ";

// Builds the text a failure message ends with for code, looked up through the service errors table
// so that service-specific codes also get their wording.
std::string tail(uint32_t code) {
    return platform::errorresources::systemErrorText(code, &ServiceErrors::shared());
}

// A service whose body and handler the test gives.
class ScriptedService : public ServiceMain {
public:
    // The body does nothing unless a test replaces it, so the service returns from run at once.
    std::function<void(uint32_t argc, char** argv)> body = [](uint32_t, char**) {};
    // Accepts every control with 0 unless a test replaces the handler.
    std::function<uint32_t(uint32_t control)> handler = [](uint32_t) { return 0u; };

    const std::string& getServiceName() const override { return _name; }
    void run(uint32_t argc, char** argv) override { body(argc, argv); }
    uint32_t handleControl(uint32_t control, uint32_t, void*) override { return handler(control); }

private:
    const std::string _name = "Test Service";
};

// The process as a console starts it: no manager, no systemd.
class ConsoleEnvironment : public ::testing::Test {
protected:
    // Both variables are cleared before and after each test, so every test starts out looking like
    // a console process and no setting leaks into the next test.
    ConsoleEnvironment() {
        unsetenv("QUARVEL_SCM_SERVICE");
        unsetenv("NOTIFY_SOCKET");
    }
    ~ConsoleEnvironment() override {
        unsetenv("QUARVEL_SCM_SERVICE");
        unsetenv("NOTIFY_SOCKET");
    }
};

using ServiceMainTest = ConsoleEnvironment;

// Without a registered handler the report fails with the bad-descriptor text, yet the status
// record is still updated.
TEST_F(ServiceMainTest, ReportsOnlyThroughARegisteredHandler) {
    ScriptedService service;
    EXPECT_EQ("Failed setting service status using 'SetServiceStatus'. " + tail(EBADF),
              errorOf<ServiceMainException>([&] { service.setStatus(STATE_RUNNING, ACCEPT_STOP, 5, 6, 7); }));
    // The record keeps what it was given; the service type stays.
    const ServiceStatus status = service.getStatus();
    EXPECT_EQ(SERVICE_OWN_PROCESS, status.serviceType);
    EXPECT_EQ(STATE_RUNNING, status.currentState);
    EXPECT_EQ(ACCEPT_STOP, status.controlsAccepted);
    EXPECT_EQ(5u, status.win32ExitCode);
    // The arguments map 5 to the win32 exit code, 6 to the check point and 7 to the wait hint; the
    // service-specific exit code gets no argument and stays 0.
    EXPECT_EQ(0u, status.serviceSpecificExitCode);
    EXPECT_EQ(6u, status.checkPoint);
    EXPECT_EQ(7u, status.waitHint);

    // Outside a dispatcher there is no controller to register with, so registration fails with the
    // connect error.
    EXPECT_EQ("Failed registering a service control handler using 'RegisterServiceCtrlHandlerEx'. " +
                  tail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT),
              errorOf<ServiceMainException>([&] { service.registerHandler(); }));

    service.handler = [](uint32_t control) { return control + 33; };
    // serviceControlHandler hands the control to the service passed as context: 9 + 33 gives 42.
    EXPECT_EQ(42u, serviceControlHandler(9, 0, nullptr, &service));
}

using ServiceDispatcherTest = ConsoleEnvironment;

// Once STOPPED has been reported, a later report fails and the recorded state stays STOPPED;
// systemd sees only the running and stopped reports.
TEST_F(ServiceDispatcherTest, AReportAfterTheStoppedStateFailsAndLeavesItStopped) {
    RegistryFolder folders;
    const NotifySocket systemd(folders.folder("run") + "/notify");
    setenv("NOTIFY_SOCKET", systemd.variable().substr(14).c_str(), 1);
    ScriptedService service;
    std::string late;
    service.body = [&](uint32_t, char**) {
        service.registerHandler();
        service.setStatus(STATE_RUNNING, ACCEPT_STOP, 0, 0, 0);
        service.setStatus(STATE_STOPPED, 0, 0, 0, 0);
        // What a stop request that came as the service stopped would report.
        late = errorOf<ServiceMainException>([&] { service.setStatus(STATE_STOP_PENDING, 0, 0, 0, 0); });
    };
    // start returns once the body has returned, so late has been set by then.
    ServiceDispatcherImpl().start(&service);
    EXPECT_EQ("Failed setting service status using 'SetServiceStatus'. " + tail(EBADF), late);
    EXPECT_EQ(STATE_STOPPED, service.getStatus().currentState);
    // The running report sends READY=1 to the notify socket and the stopped report sends
    // STOPPING=1.
    EXPECT_EQ("READY=1", systemd.receive());
    EXPECT_EQ("STOPPING=1", systemd.receive());
}

// Three console setups are checked in turn: no service variable, the variable without a registry,
// and a registry record for a different process. Each is refused with the same connect error, and
// the body never runs.
TEST_F(ServiceDispatcherTest, FailsInAProcessNotStartedAsAService) {
    RegistryFolder registry;
    ScriptedService service;
    bool ran = false;
    service.body = [&](uint32_t, char**) { ran = true; };
    const std::string notStarted = DISPATCHER + tail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

    EXPECT_EQ(notStarted, errorOf<ServiceDispatcherException>([&] { ServiceDispatcherImpl().start(&service); }));
    // The service's name alone does not make a service: the manager has not
    // made the registry, or has not recorded this process in it.
    setenv("QUARVEL_SCM_SERVICE", "Test Service", 1);
    EXPECT_EQ(notStarted, errorOf<ServiceDispatcherException>([&] { ServiceDispatcherImpl().start(&service); }));
    // A refused start does not create the registry folder.
    EXPECT_FALSE(std::filesystem::exists(registry.path()));
    StatusRecord other;
    other.process = platform::process::currentProcess();
    // Same process id but a start time one tick later, so the record describes another process
    // that happened to reuse this id.
    other.process.startTime += 1;
    ServiceRegistry().saveStatus("Test Service", other);
    EXPECT_EQ(notStarted, errorOf<ServiceDispatcherException>([&] { ServiceDispatcherImpl().start(&service); }));
    EXPECT_FALSE(ran);
}

TEST_F(ServiceDispatcherTest, RunsTheBodyOnItsOwnThreadAndSignalsAsControlsOnTheCaller) {
    RegistryFolder folders;
    const NotifySocket systemd(folders.folder("run") + "/notify");
    setenv("NOTIFY_SOCKET", systemd.variable().substr(14).c_str(), 1);

    // Signals go to the thread that calls start, since that thread is the one that must turn them
    // into controls.
    const pthread_t caller = pthread_self();
    const uint32_t callerId = currentThreadId();
    std::mutex lock;
    std::vector<uint32_t> controls;
    std::vector<uint32_t> handlerThreads;
    Gate bothHandled;
    ScriptedService service;
    service.handler = [&](uint32_t control) {
        std::lock_guard<std::mutex> held(lock);
        controls.push_back(control);
        handlerThreads.push_back(currentThreadId());
        if (controls.size() == 2) bothHandled.open();
        // Only interrogate is accepted; any other control is answered as not implemented, which
        // does not stop the service.
        return control == CONTROL_INTERROGATE ? 0u : CONTROL_NOT_IMPLEMENTED;
    };
    std::vector<std::string> arguments;
    uint32_t bodyThread = 0;
    std::string nested;
    bool handledInTime = false;
    service.body = [&](uint32_t argc, char** argv) {
        // argv holds argc entries; the dispatcher passes the service name as the first one.
        arguments.assign(argv, argv + argc);
        bodyThread = currentThreadId();
        // A request that comes before the handler waits for it.
        pthread_kill(caller, SIGUSR1);
        // The signal sent before this line is held back and handed to the handler once it is
        // registered.
        service.registerHandler();
        service.setStatus(STATE_START_PENDING, 0, 0, 0, 1000);
        service.setStatus(STATE_RUNNING, ACCEPT_STOP, 0, 0, 0);
        // A second start inside the running service fails as already running, while the outer
        // dispatch goes on.
        nested = errorOf<ServiceDispatcherException>([&] { ServiceDispatcherImpl().start(&service); });
        pthread_kill(caller, SIGHUP);
        // The body waits for both controls before it reports stopped, so both are handled while
        // the dispatcher is still serving.
        handledInTime = bothHandled.wait();
        service.setStatus(STATE_STOPPED, 0, 0, 0, 0);
    };
    ServiceDispatcherImpl().start(&service);

    EXPECT_EQ(std::vector<std::string>{"Test Service"}, arguments);
    EXPECT_NE(callerId, bodyThread);
    EXPECT_TRUE(handledInTime);
    // Pending signals come in the order of their numbers, not of their sending.
    std::sort(controls.begin(), controls.end());
    EXPECT_EQ((std::vector<uint32_t>{CONTROL_INTERROGATE, CONTROL_PARAMCHANGE}), controls);
    // Both controls ran on the thread that called start, not on the body's thread.
    EXPECT_EQ((std::vector<uint32_t>{callerId, callerId}), handlerThreads);
    EXPECT_EQ(DISPATCHER + tail(ERROR_SERVICE_ALREADY_RUNNING), nested);
    EXPECT_EQ("READY=1", systemd.receive());
    EXPECT_EQ("STOPPING=1", systemd.receive());
    sigset_t blocked;
    // A null set only reads the mask: once start has returned, the signals it used for controls
    // are no longer blocked on the caller.
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGUSR1));
    EXPECT_FALSE(sigismember(&blocked, SIGTERM));
}

// The handler throws while the body runs; start waits for the body to return and then reports the
// failure with the handler's message appended.
TEST_F(ServiceDispatcherTest, AFailingHandlerIsReportedOnceTheBodyHasReturned) {
    RegistryFolder folders;
    const NotifySocket systemd(folders.folder("run") + "/notify");
    setenv("NOTIFY_SOCKET", systemd.variable().substr(14).c_str(), 1);

    const pthread_t caller = pthread_self();
    Gate handled;
    bool ended = false;
    ScriptedService service;
    service.handler = [&](uint32_t) -> uint32_t {
        handled.open();
        throw ServiceMainException("The report failed.");
    };
    service.body = [&](uint32_t, char**) {
        service.registerHandler();
        pthread_kill(caller, SIGTERM);
        // ended records that the body saw the handler run and still finished, so the failure was
        // not raised while the body was running.
        ended = handled.wait();
    };
    EXPECT_EQ("A service control handler failed. The report failed.",
              errorOf<ServiceDispatcherException>([&] { ServiceDispatcherImpl().start(&service); }));
    EXPECT_TRUE(ended);
}

}  // namespace
