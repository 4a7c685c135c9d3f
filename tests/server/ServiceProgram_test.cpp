// The server as a service, the way an operator runs it: a copy of the program
// in a fresh folder installed, started, stopped and removed through its own
// command line, with the service control manager's registry in a temporary
// folder; and run by systemd's rules through the shipped unit file.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/platform/process/ProcessIdentity.h"
#include "platform/ServiceTestSupport.h"
#include "platform/SocketTestSupport.h"
#include "platform/windows/services/SCManager.h"
#include "platform/windows/services/SCManagerFactoryImpl.h"
#include "platform/windows/services/Service.h"
#include "platform/windows/services/ServiceErrors.h"
#include "platform/windows/services/ServiceException.h"
#include "platform/windows/services/ServiceRegistry.h"
#include "server/ProgramTestSupport.h"
#include "support/Contains.h"

extern char** environ;

namespace {

using namespace windows::services;
using programtest::classifyAnswer;
using programtest::classifyRequest;
using programtest::Installation;
using programtest::installClassifier;
using programtest::listenerOf;
using programtest::QUESTION;
using programtest::ServerRun;
using programtest::Settings;
using servicetest::eventually;

const std::string NAME = "Quarvel Server";
using programtest::STARTUP_FAILED;
const std::string SERVICE_FAILED = "An error occured when trying to run the service. ";
const std::string REPORT_FAILED = "Failed setting service status using 'SetServiceStatus'. ";

using testsupport::contains;

std::string tail(uint32_t code) {
    return platform::errorresources::systemErrorText(code, &ServiceErrors::shared());
}

std::vector<std::string> commandLineOf(uint32_t pid) {
    return servicetest::readArguments("/proc/" + std::to_string(pid) + "/cmdline");
}

// An installation of the server and a registry of its own for the service
// control manager. A service left running at the end is killed.
class ServiceProgram : public ::testing::Test {
protected:
    ServiceProgram() {
        unsetenv("QUARVEL_SCM_SERVICE");
        unsetenv("NOTIFY_SOCKET");
    }

    // Runs the server with arguments to its end; its exit code.
    int serverAction(const std::vector<std::string>& arguments) {
        ServerRun run(installation, arguments);
        return run.exitCode();
    }

    bool logHas(const std::string& text) const {
        return eventually([&] { return contains(installation.log(), text); });
    }

    std::unique_ptr<Service> service() const {
        return SCManagerFactoryImpl().create(nullptr, MANAGER_CONNECT)->openService(NAME, SERVICE_ALL_ACCESS);
    }

    static bool reaches(Service& service, uint32_t state) {
        return eventually([&] { return service.queryStatus().currentState == state; });
    }

    // The port the service's process listens on, once it does (0 when it
    // does not in time).
    static uint16_t portOf(uint32_t pid) {
        uint16_t port = 0;
        eventually([&] { return (port = listenerOf(static_cast<pid_t>(pid)).port) != 0; });
        return port;
    }

    // Installs the service with the configuration file config, starts it and
    // waits until the server in it serves; the service's process.
    uint32_t startServing(const std::string& config) {
        EXPECT_EQ(0, serverAction({"-install", "-config", config})) << installation.log();
        EXPECT_EQ(0, serverAction({"-start"})) << installation.log();
        const auto started = service();
        EXPECT_TRUE(reaches(*started, STATE_RUNNING));
        EXPECT_TRUE(logHas("Waiting for connections...\n")) << installation.log();
        return started->queryStatus().processId;
    }

    // Stops the service and waits until its process has ended.
    void stopServing() {
        EXPECT_EQ(0, serverAction({"-stop"})) << installation.log();
        const auto stopped = service();
        EXPECT_TRUE(reaches(*stopped, STATE_STOPPED));
        EXPECT_TRUE(eventually([&] { return stopped->queryStatus().processId == 0; }));
    }

    // Destroyed in reverse: the service is killed before its folder goes.
    Installation installation;
    servicetest::RegistryFolder registry;
};

TEST_F(ServiceProgram, InstalledItStartsServesRefusesASecondStartStopsAndIsRemoved) {
    installation.configure(Settings());
    const auto library = installClassifier(installation, "news");

    ASSERT_EQ(0, serverAction({"-install", "-config", "quarvel.xml"}));
    EXPECT_TRUE(logHas("Successfully installed the service.\n"));
    Registration stored;
    ASSERT_TRUE(ServiceRegistry().loadRegistration(NAME, stored));
    // The relative path stays relative: the server works from its own folder.
    EXPECT_EQ((std::vector<std::string>{installation.program(), "-scm", "-config", "quarvel.xml"}), stored.command);
    EXPECT_EQ(NAME, stored.displayName);
    EXPECT_EQ("Manages text classification requests.", stored.description);
    EXPECT_EQ(START_AUTOMATIC, stored.startType);
    EXPECT_EQ(SERVICE_OWN_PROCESS, stored.serviceType);
    EXPECT_EQ(ERROR_CONTROL_NORMAL, stored.errorControl);

    EXPECT_EQ(1, serverAction({"-install", "-config", "other.xml"}));
    EXPECT_TRUE(logHas(STARTUP_FAILED + "The service with the name 'Quarvel Server' is already installed.\n"));

    ASSERT_EQ(0, serverAction({"-start"}));
    EXPECT_TRUE(logHas("Successfully started the service.\n"));
    const auto running = service();
    ASSERT_TRUE(reaches(*running, STATE_RUNNING)) << installation.log();
    EXPECT_EQ(ACCEPT_STOP, running->queryStatus().controlsAccepted);
    const uint32_t pid = running->queryStatus().processId;
    const uint16_t port = portOf(pid);
    ASSERT_NE(0, port) << installation.log();
    // The starter's QUARVEL_LOOPBACK_ONLY reached the service.
    EXPECT_TRUE(listenerOf(static_cast<pid_t>(pid)).loopbackOnly);
    EXPECT_EQ(classifyAnswer(installation, *library, QUESTION),
              sockettest::ask(port, classifyRequest("news", QUESTION)));
    EXPECT_TRUE(logHas("Running server as a service.\n")) << installation.log();

    EXPECT_EQ(1, serverAction({"-start"}));
    EXPECT_TRUE(logHas(STARTUP_FAILED + "Could not start service using the 'StartService' system call. " +
                       tail(ERROR_SERVICE_ALREADY_RUNNING)))
        << installation.log();
    EXPECT_EQ(pid, running->queryStatus().processId);

    running->interrogate();
    EXPECT_TRUE(logHas("Interrogate the service from SCM.\n")) << installation.log();
    EXPECT_EQ(STATE_RUNNING, running->queryStatus().currentState);

    ASSERT_EQ(0, serverAction({"-stop"}));
    EXPECT_TRUE(logHas("Successfully stopped the service.\n"));
    ASSERT_TRUE(reaches(*running, STATE_STOPPED)) << installation.log();
    EXPECT_EQ(0u, running->queryStatus().win32ExitCode);
    EXPECT_TRUE(eventually([&] { return running->queryStatus().processId == 0; }));
    const std::string log = installation.log();
    ASSERT_TRUE(contains(log, "Stopping the service from SCM.\n")) << log;
    EXPECT_LT(log.find("Stopping the service from SCM.\n"), log.find("Closing server.\n")) << log;
    EXPECT_FALSE(contains(log, SERVICE_FAILED)) << log;

    ASSERT_EQ(0, serverAction({"-uninstall"}));
    EXPECT_TRUE(logHas("Successfully uninstalled the service.\n"));
    EXPECT_THROW(service(), ServiceDoesNotExistsException);
}

TEST_F(ServiceProgram, WithoutAnInstalledServiceTheActionsFail) {
    for (const char* action : {"-uninstall", "-start", "-stop"}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(1, serverAction({action}));
        EXPECT_TRUE(logHas(std::string(STARTUP_FAILED) + "The service with the name 'Quarvel Server' is not installed.\n"))
            << installation.log();
    }
}

TEST_F(ServiceProgram, ABrokenConfigurationStopsTheServiceWithItsErrorInTheLog) {
    Settings settings;
    settings.port = "http";
    installation.configure(settings);
    ASSERT_EQ(0, serverAction({"-install", "-config", "quarvel.xml"}));
    // The service runs before it reads its configuration: the start succeeds.
    ASSERT_EQ(0, serverAction({"-start"})) << installation.log();
    const auto broken = service();
    ASSERT_TRUE(reaches(*broken, STATE_STOPPED)) << installation.log();
    EXPECT_EQ(0u, broken->queryStatus().win32ExitCode);
    EXPECT_TRUE(eventually([&] { return broken->queryStatus().processId == 0; }));
    const std::string log = installation.log();
    EXPECT_TRUE(contains(log, "[Error]")) << log;
    EXPECT_TRUE(contains(log, STARTUP_FAILED + "Error parsing the string [http] to a number")) << log;
    EXPECT_FALSE(contains(log, "Starting server on port")) << log;
}

TEST_F(ServiceProgram, AConfigurationPathWithBlanksQuotesAndSemicolonsIsOneArgument) {
    const std::string config = "my settings/the server's; \"own\" config.xml";
    std::filesystem::create_directory(installation.path("my settings"));
    installation.configure(Settings(), config);
    const uint32_t pid = startServing(config);
    EXPECT_EQ((std::vector<std::string>{installation.program(), "-scm", "-config", config}), commandLineOf(pid));
    EXPECT_NE(0, portOf(pid)) << installation.log();
    stopServing();
}

TEST_F(ServiceProgram, ScmFromAConsoleEndsWithOne) {
    installation.configure(Settings());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-scm", "-config", "quarvel.xml"},
          std::vector<std::string>{"-config", "quarvel.xml", "-scm", "-quiet"}}) {
        ServerRun console(installation, arguments);
        ASSERT_EQ(1, console.exitCode());
        const std::string failure = STARTUP_FAILED +
                                    "Could not start service dispatcher using 'StartServiceCtrlDispatcher'. " +
                                    tail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        EXPECT_TRUE(contains(installation.log(), failure)) << installation.log();
        // In service mode the console hears nothing after the command line.
        EXPECT_FALSE(contains(console.output(), failure)) << console.output();
    }
    EXPECT_FALSE(contains(installation.log(), "Initializing server")) << installation.log();
}

// A shell in a session of its own, as a terminal's: runs script with program
// as $0, then waits for its input to end.
class Shell {
public:
    Shell(const std::string& script, const std::string& program) {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        _input = input[1];
        std::vector<std::string> environment{"QUARVEL_LOOPBACK_ONLY=1"};
        for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
        std::vector<char*> env;
        for (std::string& entry : environment) env.push_back(&entry[0]);
        env.push_back(nullptr);
        std::string shell = "/bin/sh", dashC = "-c", body = script + "; exec cat", zero = program;
        char* argv[] = {&shell[0], &dashC[0], &body[0], &zero[0], nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        if (posix_spawn(&_pid, argv[0], &actions, &attributes, argv, env.data()) != 0) _pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
    }
    ~Shell() {
        end();
        if (_input >= 0) ::close(_input);
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    pid_t pid() const { return _pid; }

    // Ends the session as a closed terminal does: every process of it is hung
    // up, then killed.
    void end() {
        if (_pid <= 0) return;
        ::kill(-_pid, SIGHUP);
        ::kill(-_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
    }

private:
    pid_t _pid = -1;
    int _input = -1;
};

TEST_F(ServiceProgram, TheServiceOutlivesTheShellThatStartedIt) {
    installation.configure(Settings());
    const auto library = installClassifier(installation, "news");
    ASSERT_EQ(0, serverAction({"-install", "-config", "quarvel.xml"}));

    Shell shell("\"$0\" -start", installation.program());
    ASSERT_GT(shell.pid(), 0);
    ASSERT_TRUE(logHas("Successfully started the service.\n")) << installation.log();
    const auto running = service();
    ASSERT_TRUE(reaches(*running, STATE_RUNNING)) << installation.log();
    const uint32_t pid = running->queryStatus().processId;
    EXPECT_NE(::getsid(shell.pid()), ::getsid(static_cast<pid_t>(pid)));
    shell.end();

    EXPECT_EQ(STATE_RUNNING, running->queryStatus().currentState);
    EXPECT_EQ(pid, running->queryStatus().processId);
    const uint16_t port = portOf(pid);
    ASSERT_NE(0, port) << installation.log();
    EXPECT_EQ(classifyAnswer(installation, *library, QUESTION),
              sockettest::ask(port, classifyRequest("news", QUESTION)));
    stopServing();
}

TEST_F(ServiceProgram, AStopWhoseReportFailsStillStopsTheServer) {
    installation.configure(Settings());
    const uint32_t pid = startServing("quarvel.xml");
    ASSERT_NE(0u, pid);
    // A folder in place of the service's status file: from now on no report
    // of the service reaches the manager, and the manager cannot read the
    // status, so the stop goes to the process as the manager sends it.
    std::string statusFile;
    for (const auto& entry : std::filesystem::directory_iterator(registry.path())) {
        if (entry.path().extension() == ".status") statusFile = entry.path().string();
    }
    ASSERT_NE("", statusFile);
    std::filesystem::remove(statusFile);
    std::filesystem::create_directory(statusFile);
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(pid), SIGTERM));
    EXPECT_TRUE(eventually([&] { return !platform::process::lookAtProcess(pid).running; })) << installation.log();

    const std::string log = installation.log();
    EXPECT_TRUE(contains(log, "Stopping the service from SCM.\n")) << log;
    EXPECT_TRUE(contains(log, "Closing server.\n")) << log;
    // The report of the stopped state failed, and so did the one of the
    // failure; the log says both.
    EXPECT_TRUE(contains(log, SERVICE_FAILED + REPORT_FAILED)) << log;
    EXPECT_TRUE(contains(log, STARTUP_FAILED + "A service control handler failed. " + REPORT_FAILED)) << log;
    std::filesystem::remove(statusFile);
    // The registry can no longer tell which process to end when this fails.
    if (platform::process::lookAtProcess(pid).running) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The ExecStart line of the shipped unit file, split at its blanks.
std::vector<std::string> unitCommand(const Installation& installation) {
    std::istringstream unit(programtest::readFile(installation.path("xml/quarvelserver.service")));
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("ExecStart=", 0) != 0) continue;
        std::istringstream words(line.substr(10));
        std::vector<std::string> command;
        for (std::string word; words >> word;) command.push_back(word);
        return command;
    }
    return {};
}

TEST_F(ServiceProgram, UnderSystemdTheShippedUnitRunsTheServerUntilItsStopSignal) {
    std::vector<std::string> command = unitCommand(installation);
    ASSERT_EQ((std::vector<std::string>{"/opt/quarvel/quarvelserver64", "-scm", "-config", "xml/quarvel.xml"}),
              command);
    command[0] = installation.program();
    // The sample configuration's port may be taken on this machine.
    installation.configure(Settings(), "xml/quarvel.xml");
    const auto library = installClassifier(installation, "news");

    const servicetest::NotifySocket systemd(registry.folder("run") + "/notify");
    servicetest::Program server(command, {systemd.variable(), "QUARVEL_LOOPBACK_ONLY=1"}, {"QUARVEL_SCM_DIR"});
    ASSERT_EQ("READY=1", systemd.receive()) << installation.log();
    const uint16_t port = portOf(static_cast<uint32_t>(server.pid()));
    ASSERT_NE(0, port) << installation.log();
    EXPECT_EQ(classifyAnswer(installation, *library, QUESTION),
              sockettest::ask(port, classifyRequest("news", QUESTION)));

    // A reload request is no control of the server's: nothing is logged for
    // it. Interrogation is.
    ASSERT_EQ(0, ::kill(server.pid(), SIGHUP));
    ASSERT_EQ(0, ::kill(server.pid(), SIGUSR1));
    ASSERT_TRUE(logHas("Interrogate the service from SCM.\n")) << installation.log();
    std::string log = installation.log();
    const std::string::size_type waiting = log.find("Waiting for connections...\n");
    const std::string::size_type interrogated = log.find("Interrogate the service from SCM.\n");
    const std::string between = log.substr(waiting, interrogated - waiting);
    EXPECT_FALSE(contains(between, "SCM")) << between;

    ASSERT_EQ(0, ::kill(server.pid(), SIGTERM));
    EXPECT_EQ("STOPPING=1", systemd.receive());
    EXPECT_EQ(0, server.finish()) << server.output();
    log = installation.log();
    EXPECT_TRUE(contains(log, "Stopping the service from SCM.\n")) << log;
    EXPECT_TRUE(contains(log, "Closing server.\n")) << log;
    EXPECT_EQ("", server.output());
}

}  // namespace
