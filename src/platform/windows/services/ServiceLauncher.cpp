#include "platform/windows/services/ServiceLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "foundation/io/FileDescriptor.h"
#include "platform/windows/services/ServiceRegistry.h"

namespace windows {
namespace services {
namespace {

using platform::process::ProcessIdentity;

constexpr std::chrono::seconds START_TIMEOUT(30);
constexpr std::chrono::milliseconds POLL_INTERVAL(10);
constexpr const char* SERVICE_PATH = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The settings of the starter's environment that reach the service: a
// service started for a trial or a test listens on 127.0.0.1 alone, and it
// locks classifier files in the folder that servers started by hand use.
constexpr const char* CARRIED_VARIABLES[] = {"QUARVEL_LOOPBACK_ONLY", "QUARVEL_LOCK_DIR"};

// Everything the new processes use, made before the fork: between fork and
// exec only async-signal-safe calls may run.
struct Launch {
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
    int devNull = -1;
    int highestDescriptor = 0;
};

// Writes all of size bytes; false when it cannot.
bool writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads up to size bytes until the end of the pipe; the number read, or -1.
ssize_t readAll(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// The service's process: waits for the manager's word, then becomes the
// program. Never returns.
[[noreturn]] void becomeService(const Launch& launch, int go, int execError) {
    char word = 0;
    if (readAll(go, &word, 1) != 1) ::_exit(1);

    struct sigaction defaults{};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) static_cast<void>(::sigaction(signal, &defaults, nullptr));
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir("/") != 0) ::_exit(1);
    ::umask(027);

    // Descriptors 0 to 2 are /dev/null, 3 reports a failed exec; every other
    // one is closed. Both are first moved above the three.
    const int null = ::fcntl(launch.devNull, F_DUPFD_CLOEXEC, 10);
    const int report = ::fcntl(execError, F_DUPFD_CLOEXEC, 10);
    if (null < 0 || report < 0) ::_exit(1);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(null, fd) != fd) ::_exit(1);
    }
    if (::dup3(report, 3, O_CLOEXEC) != 3) ::_exit(1);
    if (::close_range(4, ~0U, 0) != 0) {
        for (int fd = 4; fd <= launch.highestDescriptor; ++fd) ::close(fd);
    }

    ::execve(launch.argv[0], launch.argv.data(), launch.envp.data());
    const int32_t error = errno;
    writeAll(3, &error, sizeof error);
    ::_exit(127);
}

// The first child: leaves the caller's session, makes the service's process
// and tells the manager its id (or the negated error number). Never returns.
[[noreturn]] void detach(const Launch& launch, int reply, int go, int execError) {
    int32_t answer;
    if (::setsid() < 0) {
        answer = -errno;
    } else {
        const pid_t service = ::fork();
        if (service == 0) becomeService(launch, go, execError);
        answer = service > 0 ? static_cast<int32_t>(service) : -errno;
    }
    writeAll(reply, &answer, sizeof answer);
    ::_exit(0);
}

// A one-way channel; a socket pair where the writer must not be killed by
// SIGPIPE when the reader has gone.
void makePipe(io::FileDescriptor& readEnd, io::FileDescriptor& writeEnd, bool socket = false) {
    int ends[2];
    if ((socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC)) != 0) {
        const int error = errno;
        failWith(static_cast<uint32_t>(error));
    }
    readEnd = io::FileDescriptor(ends[0]);
    writeEnd = io::FileDescriptor(ends[1]);
}

// Forks twice; returns the service's process, which waits for the word on go.
ProcessIdentity forkService(const Launch& launch, io::FileDescriptor& goWrite, io::FileDescriptor& execRead) {
    io::FileDescriptor replyRead, replyWrite, goRead, execWrite;
    makePipe(replyRead, replyWrite);
    makePipe(goRead, goWrite, true);
    makePipe(execRead, execWrite);

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        failWith(static_cast<uint32_t>(error));
    }
    if (child == 0) detach(launch, replyWrite.get(), goRead.get(), execWrite.get());

    replyWrite.close();
    goRead.close();
    execWrite.close();
    int32_t answer = 0;
    const ssize_t got = readAll(replyRead.get(), &answer, sizeof answer);
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof answer)) failWith(ECHILD);
    if (answer <= 0) failWith(answer < 0 ? static_cast<uint32_t>(-answer) : ECHILD);
    // The process waits for its word, so it is there to be looked at.
    const ProcessIdentity process = platform::process::lookAtProcess(static_cast<uint32_t>(answer)).identity;
    if (process.startTime == 0) failWith(ESRCH);
    return process;
}

}  // namespace

void launchService(const ServiceRegistry& registry, const Registration& registration,
                   const std::vector<std::string>& arguments) {
    Launch launch;
    launch.environment = {SERVICE_PATH, std::string(SERVICE_VARIABLE) + "=" + registration.name,
                          std::string(FOLDER_VARIABLE) + "=" + registry.folder()};
    for (const char* variable : CARRIED_VARIABLES) {
        if (const char* carried = std::getenv(variable)) launch.environment.push_back(std::string(variable) + "=" + carried);
    }
    for (const std::string& argument : registration.command) launch.argv.push_back(const_cast<char*>(argument.c_str()));
    launch.argv.push_back(nullptr);
    for (std::string& variable : launch.environment) launch.envp.push_back(variable.data());
    launch.envp.push_back(nullptr);
    struct rlimit limit{};
    launch.highestDescriptor =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
    io::FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull.valid()) {
        const int error = errno;
        failWith(static_cast<uint32_t>(error));
    }
    launch.devNull = devNull.get();

    io::FileDescriptor go, execResult;
    StatusRecord record;
    record.process = forkService(launch, go, execResult);
    record.status.currentState = STATE_START_PENDING;
    record.status.waitHint = static_cast<uint32_t>(std::chrono::milliseconds(START_TIMEOUT).count());
    record.arguments = arguments;
    // Recorded before the program runs, so that no report of the service
    // can come before it; without the word (a failed save closes go) the
    // process ends unrun.
    registry.saveStatus(registration.name, record);
    const char word = 'g';
    if (::send(go.get(), &word, 1, MSG_NOSIGNAL) != 1) failWith(ECHILD);
    go.close();

    int32_t execError = 0;
    if (readAll(execResult.get(), &execError, sizeof execError) == static_cast<ssize_t>(sizeof execError)) {
        record.status.currentState = STATE_STOPPED;
        record.status.waitHint = 0;
        record.status.win32ExitCode = static_cast<uint32_t>(execError);
        registry.saveStatus(registration.name, record);
        failWith(static_cast<uint32_t>(execError));
    }

    const auto serviceReported = [&] {
        StatusRecord reported;
        return registry.loadStatus(registration.name, reported) && reported.reportedByService &&
               reported.process.pid == record.process.pid && reported.process.startTime == record.process.startTime;
    };
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    for (;;) {
        // Looked at before the status: a report made before the end is seen.
        const bool ended = !platform::process::isRunning(record.process);
        if (serviceReported()) return;
        if (ended || std::chrono::steady_clock::now() >= deadline) failWith(ERROR_SERVICE_REQUEST_TIMEOUT);
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

}  // namespace services
}  // namespace windows
