#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/io/FileDescriptor.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/platform/process/ProcessIdentity.h"
#include "platform/windows/services/ServiceConstants.h"
#include "platform/windows/services/ServiceErrors.h"

// The service control manager's database: a folder of the managing user
// ($QUARVEL_SCM_DIR, an absolute path, else /var/lib/quarvel/scm) with one
// registration file and one status file per service. Internal to the service
// layer.
namespace windows {
namespace services {

// The environment through which the manager tells a started process which
// service it is and where the registry is.
constexpr const char* SERVICE_VARIABLE = "QUARVEL_SCM_SERVICE";
constexpr const char* FOLDER_VARIABLE = "QUARVEL_SCM_DIR";

// A failure inside the registry: an error number (the system's or a service
// number of ServiceErrors.h), or the message of the file layer, which ends
// with its own system text. Never leaves the service layer: each operation
// turns it into its own exception with rethrowAs.
struct RegistryFailure {
    uint32_t code = 0;
    std::string text;
};

[[noreturn]] inline void failWith(uint32_t code) { throw RegistryFailure{code, std::string()}; }

// Throws ExceptionT with context followed by the failure's text, or by the
// system error text of its number.
template <class ExceptionT>
[[noreturn]] void rethrowAs(const RegistryFailure& failure, std::string_view context) {
    if (failure.text.empty()) {
        platform::errorresources::throwSystemError<ExceptionT>(context, failure.code, &ServiceErrors::shared());
    }
    throw ExceptionT(std::string(context) + failure.text);
}

// The rights a handle gets for the access asked: every right of all for
// GENERIC_ALL_ACCESS.
inline uint32_t grantedAccess(uint32_t asked, uint32_t all) {
    return (asked & GENERIC_ALL_ACCESS) != 0 ? (asked & ~GENERIC_ALL_ACCESS) | all : asked;
}

// Fails with EACCES unless granted holds every right of needed.
inline void requireAccess(uint32_t granted, uint32_t needed) {
    if ((granted & needed) != needed) failWith(EACCES);
}

struct Registration {
    std::string name;
    std::string displayName;
    std::string description;
    uint32_t serviceType = SERVICE_OWN_PROCESS;
    uint32_t startType = START_AUTOMATIC;
    uint32_t errorControl = ERROR_CONTROL_NORMAL;
    // The program and its arguments.
    std::vector<std::string> command;
};

// The status of a service as last written: by the manager when it starts the
// service's process (with the start arguments), then by the service itself.
struct StatusRecord {
    ServiceStatus status;
    platform::process::ProcessIdentity process;
    bool reportedByService = false;
    std::vector<std::string> arguments;
};

class ServiceRegistry {
public:
    // Opens the registry folder named by the environment, making it (and its
    // missing parents) when it is missing and create is true. Fails with
    // EINVAL for a relative path, EACCES for a folder that is not the user's
    // own or that others may write to, ENOENT for a missing folder not made.
    explicit ServiceRegistry(bool create = true);

    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    const std::string& folder() const { return _folder; }

    // Holds every other manager's changes of this registry off while it
    // lives, in this process and in others: an exclusive lock on a
    // descriptor of the folder of its own (locks through one descriptor
    // would not exclude each other).
    class Lock {
    public:
        explicit Lock(const ServiceRegistry& registry);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        io::FileDescriptor _folder;
    };

    // Fails with EINVAL for a name the registry cannot hold (empty, longer
    // than 256 bytes, holding '/' or '\') and ENAMETOOLONG for one whose
    // file name would be too long.
    static void checkName(const std::string& name);

    // false when the service has no registration.
    bool loadRegistration(const std::string& name, Registration& registration) const;
    void saveRegistration(const Registration& registration) const;
    // false when there was none.
    bool removeRegistration(const std::string& name) const;

    // false when the service has no status yet.
    bool loadStatus(const std::string& name, StatusRecord& record) const;
    void saveStatus(const std::string& name, const StatusRecord& record) const;
    void removeStatus(const std::string& name) const;

private:
    // The file of a service: its name lower-cased (ASCII) with every byte
    // other than a letter, a digit, '_' and '-' written as %XX, so a name never
    // becomes a path and names that differ in case share their files.
    std::string fileOf(const std::string& name, const char* extension) const;
    bool load(const std::string& path, std::vector<char>& content) const;
    void save(const std::string& path, const std::vector<char>& content) const;

    std::string _folder;
};

// The status a client sees: a service whose process ended without reporting
// that it stopped is stopped with ERROR_PROCESS_ABORTED; the process id only
// while the process runs.
ServiceStatusProcess observedStatus(const StatusRecord* record);

}  // namespace services
}  // namespace windows
