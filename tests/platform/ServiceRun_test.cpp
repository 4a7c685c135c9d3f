/*
 * Runs the test program as a real installed service through the service manager and checks it from
 * the outside. The fixture installs the program under NAME in a temporary registry, with the out
 * folder where the program writes its argv, its service arguments and the controls it receives.
 * The tests cover start arguments, detachment into a new session, open descriptors and
 * environment, exclusive concurrent starts, a killed process counting as aborted, programs that
 * never become services, a console run, and a direct run under a systemd notify socket.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/windows/services/SCManager.h"
#include "platform/windows/services/SCManagerFactoryImpl.h"
#include "platform/windows/services/Service.h"
#include "platform/windows/services/ServiceErrors.h"
#include "platform/windows/services/ServiceException.h"
#include "ServiceTestSupport.h"
#include "support/ErrorText.h"
#include "support/StartLine.h"

namespace {

using namespace windows::services;
using servicetest::eventually;
using servicetest::NotifySocket;
using servicetest::Program;
using servicetest::readArguments;
using servicetest::readFile;
using servicetest::RegistryFolder;
using testsupport::errorOf;

// The name under which the fixture installs the test program, and which the program reports as its
// own.
const std::string NAME = "Test Service";
// The shared start of every start failure message; tail adds the error text.
const std::string START = "Could not start service using the 'StartService' system call. ";

std::string tail(uint32_t code) {
    return platform::errorresources::systemErrorText(code, &ServiceErrors::shared());
}

// The parent process and the session of a process, from its /proc stat line.
struct Lineage {
    long parent = 0;
    long session = 0;
};
// The command name in /proc stat sits in parentheses and may itself contain spaces or ')', so the
// line is cut at the last ')'. If there is none, for example because the file could not be read,
// both fields stay 0.
Lineage lineageOf(uint32_t pid) {
    std::string line = readFile("/proc/" + std::to_string(pid) + "/stat");
    Lineage lineage;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return lineage;
    char state;
    long group;
    // close + 2 skips the ')' and the following space; then come the state, the parent, the
    // process group and the session, of which the state and group are not used.
    std::sscanf(line.c_str() + close + 2, "%c %ld %ld %ld", &state, &lineage.parent, &group, &lineage.session);
    return lineage;
}

// A registry with the test program installed as NAME, serving into out.
class ServiceRun : public ::testing::Test {
protected:
    // out is built from registry, so registry must stay declared before out. All four carried
    // variables are cleared so that only what a test sets reaches the service.
    ServiceRun() : out(registry.folder("out")) {
        unsetenv("QUARVEL_SCM_SERVICE");
        unsetenv("NOTIFY_SOCKET");
        unsetenv("QUARVEL_LOOPBACK_ONLY");
        unsetenv("QUARVEL_LOCK_DIR");
    }
    ~ServiceRun() override {
        // The two variables a test sets on this process with setenv are cleared again so they
        // don't reach later tests.
        unsetenv("QUARVEL_LOOPBACK_ONLY");
        unsetenv("QUARVEL_LOCK_DIR");
    }

    // Installs the test program as an own-process, on-demand service with the command line serve
    // OUT followed by extra, so every start runs it against this test's out folder.
    std::unique_ptr<Service> install(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> command = {servicetest::testProgram(), "serve", out};
        command.insert(command.end(), extra.begin(), extra.end());
        return SCManagerFactoryImpl()
            .create(nullptr, MANAGER_ALL_ACCESS)
            ->createService(NAME, nullptr, SERVICE_ALL_ACCESS, SERVICE_OWN_PROCESS, START_ON_DEMAND,
                            ERROR_CONTROL_NORMAL, command, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Whether the service reaches state before the deadline.
    static bool reaches(Service& service, uint32_t state) {
        // eventually polls the condition until a deadline and returns whether it became true in
        // time.
        return eventually([&] { return service.queryStatus().currentState == state; });
    }
    std::string events() const { return readFile(out + "/events"); }

    RegistryFolder registry;
    const std::string out;
};

TEST_F(ServiceRun, InstallStartInterrogateStopUninstall) {
    // Arguments with spaces, quotes, a semicolon, a backslash, an empty string and a newline must
    // reach the program unchanged; the argv file separates them with zero bytes, so none of these
    // can be confused.
    const std::vector<std::string> extra = {"my config.xml", "\"quoted\" 'single'", "a;b", "back\\slash", "",
                                            "line\nbreak"};
    auto service = install(extra);
    // The settings of the starter's environment that the service gets.
    setenv("QUARVEL_LOOPBACK_ONLY", "1", 1);
    const std::string locks = registry.folder("locks");
    setenv("QUARVEL_LOCK_DIR", locks.c_str(), 1);
    const char* startArguments[] = {"alpha beta", "gamma"};
    // Start arguments reach the service's run after its name, not its command line.
    service->start(2, startArguments);

    // start returns once the service has reported.
    ServiceStatusProcess status = service->queryStatus();
    // start may return while the service is still start pending, so either state is allowed here.
    EXPECT_TRUE(status.currentState == STATE_START_PENDING || status.currentState == STATE_RUNNING);
    ASSERT_TRUE(reaches(*service, STATE_RUNNING));
    status = service->queryStatus();
    EXPECT_EQ(ACCEPT_STOP, status.controlsAccepted);
    ASSERT_NE(0u, status.processId);

    std::vector<std::string> command = {servicetest::testProgram(), "serve", out};
    command.insert(command.end(), extra.begin(), extra.end());
    EXPECT_EQ(command, readArguments(out + "/argv"));
    EXPECT_EQ((std::vector<std::string>{NAME, "alpha beta", "gamma"}), readArguments(out + "/service-argv"));
    // Detached: in another session, not a child of this process.
    const Lineage lineage = lineageOf(status.processId);
    // A session id of 0 would mean the stat line could not be read.
    EXPECT_NE(0, lineage.session);
    EXPECT_NE(static_cast<long>(::getsid(0)), lineage.session);
    EXPECT_NE(static_cast<long>(::getpid()), lineage.parent);

    // Nothing of this process reaches it: only /dev/null is open, and its
    // environment is its own but for the carried settings. (Its own saves of
    // its status hold the status folder open a moment after the status
    // shows; a descriptor it inherited would stay.)
    const std::vector<std::string> standard{"0 /dev/null", "1 /dev/null", "2 /dev/null"};
    std::vector<std::string> descriptors;
    // The list is read again until it matches, because the service's own status saves briefly hold
    // another descriptor; errors go to gone, so a vanished process yields an empty list instead of
    // an exception.
    eventually([&] {
        descriptors.clear();
        std::error_code gone;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(status.processId) + "/fd", gone)) {
            descriptors.push_back(entry.path().filename().string() + " " +
                                  std::filesystem::read_symlink(entry.path(), gone).string());
        }
        std::sort(descriptors.begin(), descriptors.end());
        return descriptors == standard;
    });
    EXPECT_EQ(standard, descriptors);
    // The environ file separates entries with zero bytes, the same format readArguments reads.
    std::vector<std::string> environment = readArguments("/proc/" + std::to_string(status.processId) + "/environ");
    std::sort(environment.begin(), environment.end());
    // Besides the two carried settings the service gets a fixed PATH and the manager's own
    // variables for the registry folder and the service name; sorting makes the order of entries
    // irrelevant.
    EXPECT_EQ((std::vector<std::string>{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                        "QUARVEL_LOCK_DIR=" + locks, "QUARVEL_LOOPBACK_ONLY=1",
                                        "QUARVEL_SCM_DIR=" + registry.path(),
                                        "QUARVEL_SCM_SERVICE=" + NAME}),
              environment);

    // A second start while the first instance runs is refused as already running.
    EXPECT_EQ(START + tail(ERROR_SERVICE_ALREADY_RUNNING),
              errorOf<ServiceExceptionImpl>([&] { service->start(0, nullptr); }));

    service->interrogate();
    // The program appends each control to events; interrogate is recorded as control 4.
    EXPECT_TRUE(eventually([&] { return events() == "control 4\n"; })) << events();
    EXPECT_EQ(STATE_RUNNING, service->queryStatus().currentState);

    service->stop();
    ASSERT_TRUE(reaches(*service, STATE_STOPPED));
    status = service->queryStatus();
    EXPECT_EQ(0u, status.win32ExitCode);
    // The stop request is recorded after the earlier interrogate, as control 1.
    EXPECT_EQ("control 4\ncontrol 1\n", events());
    // Its process ends after it reported: then it may start again.
    EXPECT_TRUE(eventually([&] { return service->queryStatus().processId == 0; }));

    service->remove();
    // errorOf returns "(no error)" when nothing is thrown, so any other text means opening the
    // removed service failed as intended.
    EXPECT_NE("(no error)", errorOf<ServiceDoesNotExistsException>([] {
        SCManagerFactoryImpl().create(nullptr, MANAGER_CONNECT)->openService(NAME, ACCESS_READ_CONTROL);
    }));
}

TEST_F(ServiceRun, OfStartsAtOnceOneRunsTheService) {
    install();
    // From one connection and from two: each start excludes the others.
    auto manager = SCManagerFactoryImpl().create(nullptr, MANAGER_CONNECT);
    // Two handles share one manager connection and the third has its own, so a start is exclusive
    // both within one connection and across connections.
    std::unique_ptr<Service> services[3] = {
        manager->openService(NAME, SERVICE_ACCESS_START), manager->openService(NAME, SERVICE_ACCESS_START),
        SCManagerFactoryImpl().create(nullptr, MANAGER_CONNECT)->openService(NAME, SERVICE_ACCESS_START)};
    // The start line releases all three threads together, so the starts truly race.
    testsupport::StartLine line(3);
    std::string results[3];
    std::thread starters[3];
    for (int i = 0; i < 3; ++i) {
        starters[i] = std::thread([&, i] {
            Service* service = services[i].get();
            line.arriveAndWait();
            results[i] = errorOf<ServiceExceptionImpl>([&] { service->start(0, nullptr); });
        });
    }
    for (std::thread& starter : starters) starter.join();
    // After sorting, the success text comes first, because '(' sorts before 'C', and the two
    // refusals follow it.
    std::sort(std::begin(results), std::end(results));
    EXPECT_EQ("(no error)", results[0]);
    EXPECT_EQ(START + tail(ERROR_SERVICE_ALREADY_RUNNING), results[1]);
    EXPECT_EQ(START + tail(ERROR_SERVICE_ALREADY_RUNNING), results[2]);
    auto service = SCManagerFactoryImpl().create(nullptr, MANAGER_CONNECT)->openService(NAME, SERVICE_ALL_ACCESS);
    ASSERT_TRUE(reaches(*service, STATE_RUNNING));
    service->stop();
    EXPECT_TRUE(reaches(*service, STATE_STOPPED));
}

TEST_F(ServiceRun, OutlivesTheProcessThatStartedIt) {
    auto service = install();
    // The helper program starts the service and exits; the service must keep running after that.
    Program starter({servicetest::testProgram(), "start", "test service"});
    const pid_t starterId = starter.pid();
    ASSERT_EQ(0, starter.finish()) << starter.output();

    ASSERT_TRUE(reaches(*service, STATE_RUNNING));
    const uint32_t pid = service->queryStatus().processId;
    const Lineage lineage = lineageOf(pid);
    // The starter ran in this test's session.
    EXPECT_NE(static_cast<long>(::getsid(0)), lineage.session);
    EXPECT_NE(static_cast<long>(starterId), lineage.parent);

    service->stop();
    EXPECT_TRUE(reaches(*service, STATE_STOPPED));
}

TEST_F(ServiceRun, AServiceThatEndsWithoutReportingHasAborted) {
    auto service = install();
    service->start(0, nullptr);
    ASSERT_TRUE(reaches(*service, STATE_RUNNING));
    // SIGKILL ends the process without any report, which the manager must notice by itself.
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(service->queryStatus().processId), SIGKILL));
    // A process that ends without reporting stopped is recorded as aborted, with state STOPPED and
    // no process id.
    ASSERT_TRUE(eventually([&] { return service->queryStatus().win32ExitCode == ERROR_PROCESS_ABORTED; }));
    EXPECT_EQ(STATE_STOPPED, service->queryStatus().currentState);
    EXPECT_EQ(0u, service->queryStatus().processId);

    // A new instance may start.
    service->start(0, nullptr);
    EXPECT_TRUE(reaches(*service, STATE_RUNNING));
    service->stop();
    EXPECT_TRUE(reaches(*service, STATE_STOPPED));
}

TEST_F(ServiceRun, AProgramThatIsNoServiceFailsToStart) {
    const struct {
        const char* name;
        const char* program;
        uint32_t error;
        uint32_t exitCode;
    } cases[] = {
        {"Missing", "/nonexistent/quarvelserver64", ENOENT, ENOENT},
        // Runs, but never reports.
        {"Silent", "/bin/true", ERROR_SERVICE_REQUEST_TIMEOUT, ERROR_PROCESS_ABORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto manager = SCManagerFactoryImpl().create(nullptr, MANAGER_ALL_ACCESS);
        auto service = manager->createService(c.name, nullptr, SERVICE_ALL_ACCESS, SERVICE_OWN_PROCESS,
                                              START_ON_DEMAND, ERROR_CONTROL_NORMAL, {c.program}, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
        EXPECT_EQ(START + tail(c.error), errorOf<ServiceExceptionImpl>([&] { service->start(0, nullptr); }));
        const ServiceStatusProcess status = service->queryStatus();
        EXPECT_EQ(STATE_STOPPED, status.currentState);
        EXPECT_EQ(c.exitCode, status.win32ExitCode);
    }
}

TEST_F(ServiceRun, FromAConsoleTheDispatcherFails) {
    // Run directly instead of by the manager, the program has no registry record, so the
    // dispatcher refuses.
    Program console({servicetest::testProgram(), "serve", out});
    EXPECT_EQ(1, console.finish());
    EXPECT_EQ("Could not start service dispatcher using 'StartServiceCtrlDispatcher'. " +
                  tail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) + "\n",
              console.output());
    // The empty events file shows that no control handler ever ran.
    EXPECT_EQ("", events());
}

TEST_F(ServiceRun, UnderSystemdReadyAndStoppingAreReportedAndTermStops) {
    const NotifySocket systemd(registry.folder("run") + "/notify");
    // The program runs directly with only the notify socket set, as systemd would start it.
    Program service({servicetest::testProgram(), "serve", out}, {systemd.variable()});
    EXPECT_EQ("READY=1", systemd.receive());
    // Under systemd the service gets only its name as service arguments.
    EXPECT_EQ((std::vector<std::string>{NAME}), readArguments(out + "/service-argv"));

    // A reload request is no stop.
    ASSERT_EQ(0, ::kill(service.pid(), SIGHUP));
    ASSERT_TRUE(eventually([&] { return events() == "control 6\n"; })) << events();
    ASSERT_EQ(0, ::kill(service.pid(), SIGTERM));
    EXPECT_EQ("STOPPING=1", systemd.receive());
    // After STOPPING=1 the process exits by itself with status 0.
    EXPECT_EQ(0, service.finish()) << service.output();
    EXPECT_EQ("control 6\ncontrol 1\n", events());
}

}  // namespace
