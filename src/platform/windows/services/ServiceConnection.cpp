/*
 * Connects a running service process to whatever started it, as the environment tells it. If the
 * service variable is set, the registry's status record must name this very process (same pid and
 * start time) and must not yet have been reported by a service; its arguments become the service's
 * arguments. If NOTIFY_SOCKET is set, a datagram socket and its target address are prepared once.
 * After that, report writes each status to the registry, then sends READY=1 and STOPPING=1 at most
 * once each.
 */
#include "platform/windows/services/ServiceConnection.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "foundation/platform/process/Environment.h"
#include "platform/windows/services/ServiceRegistry.h"

namespace windows {
namespace services {
namespace {

// The variable systemd sets for a service that reports its readiness.
constexpr const char* NOTIFY_VARIABLE = "NOTIFY_SOCKET";

}  // namespace

ServiceConnection::~ServiceConnection() = default;

std::shared_ptr<ServiceConnection> ServiceConnection::fromEnvironment(const std::string& serviceName) {
    const char* service = platform::process::environmentValue(SERVICE_VARIABLE);
    const char* notifySocket = platform::process::environmentValue(NOTIFY_VARIABLE);
    // With neither variable set, neither the manager nor systemd started this process.
    if (!service && !notifySocket) failWith(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

    std::shared_ptr<ServiceConnection> connection(new ServiceConnection);
    // The manager's recorded name takes precedence; serviceName is used only under systemd alone.
    connection->_name = service ? service : serviceName;
    if (service) {
        try {
            connection->_registry.reset(new ServiceRegistry(false));
        } catch (const RegistryFailure& failure) {
            // No registry: no manager could have started this process.
            if (failure.code == ENOENT) failWith(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            throw;
        }
        // The manager recorded the process it started before the program ran.
        connection->_process = platform::process::currentProcess();
        StatusRecord record;
        // The start time guards against a reused pid: a record for pid 4242 with another start
        // time is refused. reportedByService already true means some service has reported under
        // this record, so this process cannot take it over.
        if (!connection->_registry->loadStatus(service, record) || record.reportedByService ||
            record.process.pid != connection->_process.pid ||
            record.process.startTime != connection->_process.startTime) {
            failWith(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        }
        connection->_arguments = record.arguments;
    }
    if (notifySocket) {
        // A path, or a name in the abstract namespace after '@'.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t length = std::strlen(notifySocket);
        // Room must remain for a path's terminating zero: with Linux's 108-byte sun_path, names
        // may be at most 107 bytes long.
        if ((*notifySocket != '/' && *notifySocket != '@') || length >= sizeof address.sun_path) failWith(EINVAL);
        std::memcpy(address.sun_path, notifySocket, length);
        // A leading zero byte in place of '@' marks a name in the abstract namespace.
        if (*notifySocket == '@') address.sun_path[0] = 0;
        // A path's length includes its terminating zero, while an abstract name counts only its
        // own bytes: "/run/n" gives offset + 7, and "@x" gives offset + 2.
        const std::size_t size = offsetof(sockaddr_un, sun_path) + length + (*notifySocket == '/' ? 1 : 0);
        const char* bytes = reinterpret_cast<const char*>(&address);
        connection->_notifyAddress.assign(bytes, bytes + size);
        // The socket is never connected, so each notify names the stored address. SOCK_CLOEXEC
        // keeps it out of programs this process runs.
        connection->_notifySocket = io::FileDescriptor(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!connection->_notifySocket.valid()) {
            const int error = errno;
            failWith(static_cast<uint32_t>(error));
        }
    }
    return connection;
}

void ServiceConnection::notify(const char* message) {
    // MSG_NOSIGNAL turns a broken socket into an error return instead of SIGPIPE. The message is
    // sent without its zero byte.
    const ssize_t sent = ::sendto(_notifySocket.get(), message, std::strlen(message), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(_notifyAddress.data()),
                                  static_cast<socklen_t>(_notifyAddress.size()));
    if (sent < 0) {
        const int error = errno;
        failWith(static_cast<uint32_t>(error));
    }
}

void ServiceConnection::report(const ServiceStatus& status) {
    // Only when the manager started the process. The file is written before the socket is used, so
    // a failed send still leaves the status saved.
    if (_registry) {
        StatusRecord record;
        record.status = status;
        record.process = _process;
        record.reportedByService = true;
        _registry->saveStatus(_name, record);
    }
    if (!_notifySocket.valid()) return;
    // The flags send each message only once: RUNNING reported twice sends READY=1 once, and
    // STOP_PENDING followed by STOPPED sends STOPPING=1 once.
    if (status.currentState == STATE_RUNNING && !_ready) {
        notify("READY=1");
        _ready = true;
    }
    if ((status.currentState == STATE_STOP_PENDING || status.currentState == STATE_STOPPED) && !_stopping) {
        notify("STOPPING=1");
        _stopping = true;
    }
}

}  // namespace services
}  // namespace windows
