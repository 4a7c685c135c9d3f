/*
 * Tests the service control manager emulation, which keeps each service's registration and status
 * as files in a folder set through an environment variable or RegistryFolder. Tests connect
 * through the factory, install services with fixed defaults, and compare the full text of each
 * thrown exception. That text is a context for the call followed by tail() of the error number.
 * The tests cover how the folder is made and refused, case-insensitive names, checks on input,
 * rights per handle, closed handles, byte-exact storage, corrupt files, removal, and how a
 * recorded status decides whether stop signals a process.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/windows/services/SCManager.h"
#include "platform/windows/services/SCManagerException.h"
#include "platform/windows/services/SCManagerFactoryImpl.h"
#include "platform/windows/services/Service.h"
#include "platform/windows/services/ServiceErrors.h"
#include "platform/windows/services/ServiceException.h"
#include "platform/windows/services/ServiceRegistry.h"
#include "ServiceTestSupport.h"
#include "support/CapturedAssertions.h"
#include "support/ErrorText.h"

namespace {

using namespace windows::services;
using servicetest::Program;
using servicetest::RegistryFolder;
using testsupport::errorOf;

const std::string NAME = "Quarvel Server";
const std::string OPEN_SCM = "Could not open Service Control Manager using 'OpenSCManager'. Host: ";
const std::string CREATE = "Error creating new service using the 'CreateService' system call. ";

// Connects to the local manager (null host) with the given rights. The full-access default lets
// most tests create and open services freely.
std::unique_ptr<SCManager> connect(uint32_t access = MANAGER_ALL_ACCESS) {
    return SCManagerFactoryImpl().create(nullptr, access);
}

// Registers the service as its own process, started automatically, with normal error control and a
// command that exits at once. The trailing nulls, the last two being account and password, leave
// those settings unset. A null display name is stored as the name itself.
std::unique_ptr<Service> install(SCManager& manager, const std::string& name,
                                 const std::vector<std::string>& command = {"/bin/true"}) {
    return manager.createService(name, nullptr, SERVICE_ALL_ACCESS, SERVICE_OWN_PROCESS, START_AUTOMATIC,
                                 ERROR_CONTROL_NORMAL, command, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The tail of a message about error number code.
std::string tail(uint32_t code) {
    // Uses the same formatter and error table as the code under test, so the expected texts follow
    // its wording exactly. The ServiceErrors test at the end pins down the format.
    return platform::errorresources::systemErrorText(code, &ServiceErrors::shared());
}

TEST(SCManager, MakesAPrivateRegistryFolderWithItsParents) {
    RegistryFolder registry;
    const std::string nested = registry.path() + "/deeper/scm";
    // Neither the folder nor its parent deeper exists yet, so connecting must create both.
    setenv("QUARVEL_SCM_DIR", nested.c_str(), 1);
    connect();
    struct stat info{};
    ASSERT_EQ(0, ::stat(nested.c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // After masking off the file type bits, only the owner's read, write and search bits may
    // remain.
    EXPECT_EQ(0700u, info.st_mode & 07777);
}

TEST(SCManager, RefusesARegistryFolderItCannotTrust) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& root)> make;  // returns the registry path
        uint32_t error;
    };
    // Makes the folder and then sets its mode with chmod, because mkdir's mode is reduced by the
    // umask.
    const auto folderWithMode = [](mode_t mode) {
        return [mode](const std::string& root) {
            const std::string path = root + "/scm";
            ::mkdir(path.c_str(), 0700);
            ::chmod(path.c_str(), mode);
            return path;
        };
    };
    std::vector<Case> cases = {
        {"group may write", folderWithMode(0770), EACCES},
        {"others may write", folderWithMode(0703), EACCES},
        {"a link to a good folder",
         [](const std::string& root) {
             ::mkdir((root + "/real").c_str(), 0700);
             ::symlink((root + "/real").c_str(), (root + "/scm").c_str());
             return root + "/scm";
         },
         ENOTDIR},
        {"a file",
         [](const std::string& root) {
             std::ofstream(root + "/scm") << "x";
             return root + "/scm";
         },
         ENOTDIR},
        {"a relative path", [](const std::string&) { return std::string("scm"); }, EINVAL},
    };
    // Giving a folder to another owner needs root, so that case is added only when running as
    // root.
    if (::geteuid() == 0) {
        cases.push_back({"another user's folder",
                         [](const std::string& root) {
                             const std::string path = root + "/scm";
                             ::mkdir(path.c_str(), 0700);
                             if (::chown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
                             return path;
                         },
                         EACCES});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryFolder registry;
        const std::string root = registry.folder("case");
        // Each case builds its path under a fresh root, so no case sees another's leftovers.
        const std::string path = c.make(root);
        setenv("QUARVEL_SCM_DIR", path.c_str(), 1);
        // With a null host the message prints the host as (null).
        EXPECT_EQ(OPEN_SCM + "(null). " + tail(c.error), errorOf<SCManagerException>([] { connect(); }));
        // Nothing was written into a folder that was refused.
        std::error_code ignored;
        // A refused path may not be a folder at all, as in the file case, so a path that is not a
        // directory also passes. The error codes are passed in so that a missing path does not
        // throw.
        EXPECT_TRUE(std::filesystem::is_empty(path, ignored) || !std::filesystem::is_directory(path, ignored));
    }
}

TEST(SCManager, ReachesOnlyThisMachine) {
    RegistryFolder registry;
    // Any named host other than this machine fails with ENOTSUP.
    EXPECT_EQ(OPEN_SCM + "elsewhere. " + tail(ENOTSUP),
              errorOf<SCManagerException>([] { SCManagerFactoryImpl().create("elsewhere", MANAGER_CONNECT); }));
    // An empty host name counts as this machine and connects, so errorOf reports that nothing was
    // thrown.
    EXPECT_EQ("(no error)", errorOf<SCManagerException>([] { SCManagerFactoryImpl().create("", MANAGER_CONNECT); }));
}

TEST(SCManager, NamesIgnoreLetterCase) {
    RegistryFolder registry;
    auto manager = connect();
    // Before installing, opening fails with the specific does-not-exist exception. The next line
    // checks that the same failure is also caught as the base ServiceException.
    EXPECT_EQ("Error opening the 'Quarvel Server 'using the 'OpenService' system call. " +
                  tail(ERROR_SERVICE_DOES_NOT_EXIST),
              errorOf<ServiceDoesNotExistsException>([&] { manager->openService(NAME, ACCESS_READ_CONTROL); }));
    EXPECT_NE("(no error)", errorOf<ServiceException>([&] { manager->openService(NAME, ACCESS_READ_CONTROL); }));

    install(*manager, NAME);
    // Each spelling opens the one registration, and installing under that spelling is refused as a
    // duplicate.
    for (const char* spelling : {"Quarvel Server", "QUARVEL SERVER", "quarvel server"}) {
        SCOPED_TRACE(spelling);
        EXPECT_NE(nullptr, manager->openService(spelling, ACCESS_READ_CONTROL));
        EXPECT_EQ(CREATE + tail(ERROR_SERVICE_EXISTS),
                  errorOf<ServiceAlreadyExistsException>([&] { install(*manager, spelling); }));
    }
    // Only letters A to Z fold.
    EXPECT_EQ("(no error)", errorOf<ServiceException>([&] { install(*manager, "Quarvel_Server"); }));
}

TEST(SCManager, RefusesWhatItCannotRegisterOrRun) {
    struct Case {
        const char* what;
        std::function<void(SCManager&)> create;
        uint32_t error;
    };
    // named, running, withType and asAccount each build a creation that differs from install's
    // defaults in one setting, so each case triggers one check.
    const auto named = [](const std::string& name) { return [name](SCManager& m) { install(m, name); }; };
    const auto running = [](const std::vector<std::string>& command) {
        return [command](SCManager& m) { install(m, NAME, command); };
    };
    const auto withType = [](uint32_t type, uint32_t start) {
        return [type, start](SCManager& m) {
            m.createService(NAME, nullptr, SERVICE_ALL_ACCESS, type, start, ERROR_CONTROL_NORMAL, {"/bin/true"},
                            nullptr, nullptr, nullptr, nullptr, nullptr);
        };
    };
    const auto asAccount = [](const char* account, const char* password) {
        return [account, password](SCManager& m) {
            m.createService(NAME, nullptr, SERVICE_ALL_ACCESS, SERVICE_OWN_PROCESS, START_AUTOMATIC,
                            ERROR_CONTROL_NORMAL, {"/bin/true"}, nullptr, nullptr, nullptr, account, password);
        };
    };
    // All cases fail with EINVAL except the long file name, which fails with ENAMETOOLONG: a name
    // of 100 bytes, within the length the 257-byte case exceeds, still yields a file name that is
    // too long. The program must be given with its folder.
    const Case cases[] = {
        {"an empty name", named(""), EINVAL},
        {"a name with '/'", named("a/b"), EINVAL},
        {"a name with '\\'", named("a\\b"), EINVAL},
        {"a name of 257 bytes", named(std::string(257, 'x')), EINVAL},
        {"a name whose file name is too long", named(std::string(100, ' ')), ENAMETOOLONG},
        {"a program without its folder", running({"true"}), EINVAL},
        {"no program", running({}), EINVAL},
        {"an argument with a zero byte", running({"/bin/true", std::string("a\0b", 3)}), EINVAL},
        {"a shared process", withType(32, START_AUTOMATIC), EINVAL},
        {"an unknown start type", withType(SERVICE_OWN_PROCESS, 5), EINVAL},
        {"another account", asAccount("nobody", nullptr), EINVAL},
        {"a password", asAccount(nullptr, "secret"), EINVAL},
    };
    RegistryFolder registry;
    auto manager = connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CREATE + tail(c.error), errorOf<ServiceExceptionImpl>([&] { c.create(*manager); }));
    }
    // No refused creation leaves a file behind in the registry folder.
    EXPECT_TRUE(std::filesystem::is_empty(registry.path()));
    // Opening checks names by the same rules as creating.
    EXPECT_EQ("Error opening the 'a/b 'using the 'OpenService' system call. " + tail(EINVAL),
              errorOf<ServiceExceptionImpl>([&] { manager->openService("a/b", ACCESS_READ_CONTROL); }));
}

TEST(SCManager, EachHandleDoesOnlyWhatItsAccessAllows) {
    RegistryFolder registry;
    // A handle with only connect rights may not create a service.
    EXPECT_EQ(CREATE + tail(EACCES),
              errorOf<ServiceExceptionImpl>([] { install(*connect(MANAGER_CONNECT), NAME); }));
    // GENERIC_ALL_ACCESS is enough to create a service.
    install(*connect(GENERIC_ALL_ACCESS), NAME);

    // The manager handle is a temporary, destroyed at the end of this statement, while the service
    // handle stays usable. ACCESS_READ_CONTROL alone grants none of the calls below.
    auto readOnly = connect(MANAGER_CONNECT)->openService(NAME, ACCESS_READ_CONTROL);
    const struct {
        const char* context;
        std::function<void()> call;
    } calls[] = {
        {"Could not start service using the 'StartService' system call. ", [&] { readOnly->start(0, nullptr); }},
        {"Could not stop service using the 'ControlService' system call. ", [&] { readOnly->stop(); }},
        {"Could not interrogate service using the 'ControlService' system call. ", [&] { readOnly->interrogate(); }},
        {"Could not query service status using 'QueryServiceStatusEx'. ", [&] { readOnly->queryStatus(); }},
        {"Could not set service description using 'ChangeServiceConfig2'. ", [&] { readOnly->setDescription("x"); }},
        {"Could not delete service using 'DeleteService'. ", [&] { readOnly->remove(); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.context);
        EXPECT_EQ(call.context + tail(EACCES), errorOf<ServiceExceptionImpl>(call.call));
    }
    // Full rights on a new handle allow the status query refused above. So the refusals came from
    // the handle's rights, not from the service.
    auto everything = connect(MANAGER_CONNECT)->openService(NAME, GENERIC_ALL_ACCESS);
    // Stopped, because it was never started.
    EXPECT_EQ(STATE_STOPPED, everything->queryStatus().currentState);
}

TEST(SCManager, ClosingTwiceDoesNothingAndAClosedServiceIsAnError) {
    RegistryFolder registry;
    auto manager = connect();
    auto service = install(*manager, NAME);
    // The second close does nothing and throws nothing.
    manager->close();
    manager->close();
    // A service outlives the connection it came from.
    EXPECT_EQ(STATE_STOPPED, service->queryStatus().currentState);

    // A closed connection fails as the system's calls do on a closed handle,
    // for a registered service as for a new one.
    const struct {
        const char* what;
        std::function<void()> call;
        std::string message;
    } closedCalls[] = {
        {"open a registered service", [&] { manager->openService(NAME, SERVICE_ALL_ACCESS); },
         "Error opening the '" + NAME + " 'using the 'OpenService' system call. " + tail(EBADF)},
        {"open an unknown service", [&] { manager->openService("Other", SERVICE_ALL_ACCESS); },
         "Error opening the 'Other 'using the 'OpenService' system call. " + tail(EBADF)},
        {"create a new service", [&] { install(*manager, "Other"); }, CREATE + tail(EBADF)},
        {"create a registered service", [&] { install(*manager, NAME); }, CREATE + tail(EBADF)},
    };
    for (const auto& closed : closedCalls) {
        SCOPED_TRACE(closed.what);
        EXPECT_EQ(closed.message, errorOf<ServiceExceptionImpl>(closed.call));
    }
    // A fresh connection still finds the service, so the errors above came from the closed handle
    // alone.
    EXPECT_EQ("(no error)", errorOf<ServiceExceptionImpl>([] { connect()->openService(NAME, SERVICE_ALL_ACCESS); }));
    EXPECT_EQ("Error opening the 'Other 'using the 'OpenService' system call. " + tail(ERROR_SERVICE_DOES_NOT_EXIST),
              errorOf<ServiceDoesNotExistsException>([] { connect()->openService("Other", SERVICE_ALL_ACCESS); }));
    service->close();
    // A second close of the service handle also does nothing.
    service->close();

    testsupport::CapturedAssertions assertions;
    // Each call on a closed service handle reports one assertion about the missing handle and
    // throws nothing, which gives four reports.
    service->start(0, nullptr);
    service->stop();
    service->setDescription("x");
    service->remove();
    ASSERT_EQ(4u, assertions.reports().size());
    for (const std::string& report : assertions.reports()) {
        EXPECT_NE(std::string::npos, report.find("Assertion failed. Message: _serviceHandle\n"));
    }
}

TEST(SCManager, RegistrationsKeepEveryByteOfTheirArguments) {
    RegistryFolder registry;
    // Covers spaces, quotes, shell characters, backslashes, control bytes, an empty argument, a
    // percent sign and UTF-8 bytes, all of which must come back unchanged.
    const std::vector<std::string> command = {"/opt/quarvel server/quarvelserver64",
                                              "-scm",
                                              "-config",
                                              "my config.xml",
                                              "\"quoted\" and 'single'",
                                              "a;b; rm -rf /",
                                              "back\\slash\\n",
                                              "line\nbreak\r\ttab\x01",
                                              "",
                                              "100% = done",
                                              "caf\xC3\xA9"};
    auto service = install(*connect(), NAME, command);
    service->setDescription("Manages text classification requests.");
    // A null description is refused with an exception whose message names the method.
    EXPECT_EQ("description sent to ServiceImpl::setDescription is NULL.",
              errorOf<ServiceExceptionImpl>([&] { service->setDescription(nullptr); }));

    Registration stored;
    // Loaded under the all-capital spelling, which finds the registration created in mixed case.
    ASSERT_TRUE(ServiceRegistry().loadRegistration("QUARVEL SERVER", stored));
    EXPECT_EQ(command, stored.command);
    EXPECT_EQ(NAME, stored.name);
    EXPECT_EQ(NAME, stored.displayName);
    EXPECT_EQ("Manages text classification requests.", stored.description);
    EXPECT_EQ(START_AUTOMATIC, stored.startType);
    EXPECT_EQ(SERVICE_OWN_PROCESS, stored.serviceType);
}

TEST(SCManager, ACorruptRegistrationIsAnError) {
    RegistryFolder registry;
    connect();
    // Opening Broken reads the file broken.service, as each error below shows.
    const char* contents[] = {
        "name=Broken\n",                                     // fields missing
        "a line without its sign\n",                         // no '='
        "name=Broken",                                       // cut short
        "name=bad \\q escape\n",                             // unknown escape
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        // Overwritten with each content in turn. Binary mode writes the bytes as given, including
        // the content whose last line has no newline.
        std::ofstream(registry.path() + "/broken.service", std::ios::binary) << content;
        // Each of the four faults is reported as EBADMSG.
        EXPECT_EQ("Error opening the 'Broken 'using the 'OpenService' system call. " + tail(EBADMSG),
                  errorOf<ServiceExceptionImpl>([] { connect()->openService("Broken", ACCESS_READ_CONTROL); }));
    }
}

TEST(SCManager, RemovingEndsTheRegistration) {
    RegistryFolder registry;
    auto manager = connect();
    auto first = install(*manager, NAME);
    // A second handle to the same service, with only the delete right.
    auto second = manager->openService(NAME, ACCESS_DELETE);
    first->remove();
    // Removing through the first handle ends the registration for every handle, so the second
    // removal finds no service.
    EXPECT_EQ("Could not delete service using 'DeleteService'. " + tail(ERROR_SERVICE_DOES_NOT_EXIST),
              errorOf<ServiceExceptionImpl>([&] { second->remove(); }));
    EXPECT_NE("(no error)",
              errorOf<ServiceDoesNotExistsException>([&] { manager->openService(NAME, ACCESS_READ_CONTROL); }));
    // Removal deletes the files, and the same name can then be installed again.
    EXPECT_TRUE(std::filesystem::is_empty(registry.path()));
    install(*manager, NAME);
}

// A status record as the manager or the service writes it.
void record(const platform::process::ProcessIdentity& process, uint32_t state, uint32_t controls,
            bool reportedByService) {
    // Writes a status straight into the registry, so tests can set states without running a
    // service.
    StatusRecord status;
    status.status.currentState = state;
    status.status.controlsAccepted = controls;
    status.process = process;
    status.reportedByService = reportedByService;
    ServiceRegistry().saveStatus(NAME, status);
}

TEST(SCManager, OnlyARunningServiceIsControlled) {
    RegistryFolder registry;
    auto service = install(*connect(), NAME);
    const std::string stop = "Could not stop service using the 'ControlService' system call. ";
    const std::string interrogate = "Could not interrogate service using the 'ControlService' system call. ";

    // Never started.
    ServiceStatusProcess status = service->queryStatus();
    EXPECT_EQ(STATE_STOPPED, status.currentState);
    // A service that never ran reports exit code 0 and no process id.
    EXPECT_EQ(0u, status.win32ExitCode);
    EXPECT_EQ(0u, status.processId);
    EXPECT_EQ(stop + tail(ERROR_SERVICE_NOT_ACTIVE), errorOf<ServiceExceptionImpl>([&] { service->stop(); }));
    EXPECT_EQ(interrogate + tail(ERROR_SERVICE_NOT_ACTIVE),
              errorOf<ServiceExceptionImpl>([&] { service->interrogate(); }));

    // Recorded as running by processes that are gone: one that ended, and
    // one whose id is now this test's (another start time). Neither is
    // signalled, or this test would end.
    platform::process::ProcessIdentity ended;
    {
        Program child({"/bin/true"});
        // The identity is taken while the child runs, then the child exits, so the recorded pid
        // and start time name a process that is gone.
        ended = platform::process::lookAtProcess(static_cast<uint32_t>(child.pid())).identity;
        EXPECT_EQ(0, child.finish());
    }
    platform::process::ProcessIdentity reused = platform::process::currentProcess();
    // For a recorded process to count as running, the start time must match as well as the pid.
    reused.startTime += 1;
    for (const auto& gone : {ended, reused}) {
        record(gone, STATE_RUNNING, ACCEPT_STOP, true);
        status = service->queryStatus();
        // A running record whose process is gone is reported as stopped, with
        // ERROR_PROCESS_ABORTED and no process id.
        EXPECT_EQ(STATE_STOPPED, status.currentState);
        EXPECT_EQ(ERROR_PROCESS_ABORTED, status.win32ExitCode);
        EXPECT_EQ(0u, status.processId);
        EXPECT_EQ(stop + tail(ERROR_SERVICE_NOT_ACTIVE), errorOf<ServiceExceptionImpl>([&] { service->stop(); }));
    }
}

TEST(SCManager, StopSignalsTheRecordedProcessOnceItAcceptsTheControl) {
    RegistryFolder registry;
    auto service = install(*connect(), NAME);
    Program sleeper({"/bin/sleep", "30"});
    const auto process = platform::process::lookAtProcess(static_cast<uint32_t>(sleeper.pid())).identity;
    const std::string cannot = tail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

    // Started, but the service has not reported yet: no signal reaches it.
    record(process, STATE_START_PENDING, 0, false);
    EXPECT_EQ(STATE_START_PENDING, service->queryStatus().currentState);
    // The process id is reported even before the service itself has reported.
    EXPECT_EQ(process.pid, service->queryStatus().processId);
    // Interrogate is refused while the start is pending.
    EXPECT_NE(std::string::npos, errorOf<ServiceExceptionImpl>([&] { service->interrogate(); }).find(cannot));
    // Running, but not accepting the stop control.
    record(process, STATE_RUNNING, 0, true);
    EXPECT_NE(std::string::npos, errorOf<ServiceExceptionImpl>([&] { service->stop(); }).find(cannot));
    // The refused stop sent no signal, so the sleeper still runs.
    EXPECT_TRUE(platform::process::isRunning(process));

    record(process, STATE_RUNNING, ACCEPT_STOP, true);
    service->stop();
    // stop sends SIGTERM. The value checked is 128 + SIGTERM, which is 143 where SIGTERM is 15.
    EXPECT_EQ(128 + SIGTERM, sleeper.finish());
}

TEST(ServiceErrors, TellEveryServiceNumber) {
    for (const uint32_t code : {ERROR_SERVICE_REQUEST_TIMEOUT, ERROR_SERVICE_ALREADY_RUNNING,
                                ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
                                ERROR_SERVICE_NOT_ACTIVE, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
                                ERROR_PROCESS_ABORTED, ERROR_SERVICE_EXISTS}) {
        // Each service code has its own text in the shared table. tail must render it as the fixed
        // prefix, the text and the code in decimal.
        const ServiceErrors::Result found = ServiceErrors::shared().lookup(code);
        EXPECT_TRUE(found.found) << code;
        EXPECT_EQ(std::string("System error message: ") + found.text + ". Error code: " + std::to_string(code) + ".",
                  tail(code));
    }
    // A code outside the service table is not found.
    EXPECT_FALSE(ServiceErrors::shared().lookup(1054).found);
}

}  // namespace
