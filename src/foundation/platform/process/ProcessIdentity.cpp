#include "foundation/platform/process/ProcessIdentity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/io/FileDescriptor.h"
#include "foundation/util/FixedStream.h"

namespace platform {
namespace process {

ProcessLook lookAtProcess(uint32_t pid) {
    ProcessLook look;
    look.identity.pid = pid;
    if (pid == 0) return look;
    util::FixedStream<64> path;
    path << "/proc/" << static_cast<unsigned long long>(pid) << "/stat";
    io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return look;
    char line[1024];
    ssize_t size;
    do {
        size = ::read(file.get(), line, sizeof line - 1);
    } while (size < 0 && errno == EINTR);
    if (size <= 0) return look;
    line[size] = 0;
    // The command name in parentheses may hold blanks and parentheses; the
    // fields after its last ')' start with the third, the state.
    const char* field = std::strrchr(line, ')');
    if (!field || field[1] != ' ') return look;
    const char state = field[2];
    for (int number = 2; field && number < 22; ++number) field = std::strchr(field + 1, ' ');
    if (!field) return look;
    look.identity.startTime = std::strtoull(field + 1, nullptr, 10);
    look.running = look.identity.startTime != 0 && state != 'Z' && state != 'X' && state != 'x';
    return look;
}

ProcessIdentity currentProcess() { return lookAtProcess(static_cast<uint32_t>(::getpid())).identity; }

bool isRunning(const ProcessIdentity& identity) {
    if (identity.startTime == 0) return false;
    const ProcessLook look = lookAtProcess(identity.pid);
    return look.running && look.identity.startTime == identity.startTime;
}

int signalProcess(const ProcessIdentity& identity, int signal) {
    if (identity.pid == 0 || identity.startTime == 0) return ESRCH;
    // A descriptor of the process pins it: once the identity is confirmed
    // through it, the signal cannot reach a process that took the id over.
    io::FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, identity.pid, 0)));
    if (!process.valid()) {
        const int error = errno;
        if (error != ENOSYS) return error;
        // Without descriptors for processes (kernels before 5.3) only the
        // moment between the test and the send is left open.
        if (!isRunning(identity)) return ESRCH;
        return ::kill(static_cast<pid_t>(identity.pid), signal) == 0 ? 0 : errno;
    }
    if (!isRunning(identity)) return ESRCH;
    return ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0) == 0 ? 0 : errno;
}

}  // namespace process
}  // namespace platform
