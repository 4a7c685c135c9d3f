#pragma once

#include <memory>

#include "platform/windows/services/SCManager.h"

namespace windows {
namespace services {

class ServiceRegistry;

// A connection to this machine's service control manager: the registry
// folder ($QUARVEL_SCM_DIR, an absolute path, else /var/lib/quarvel/scm),
// made 0700 with its missing parents when it is missing, and trusted only
// when it is the user's own folder (not a link) that nobody else may write
// to. Services registered there run as this user.
//
// The constructor throws SCManagerExceptionImpl "Could not open Service
// Control Manager using 'OpenSCManager'. Host: " + host ("(null)" for null)
// + ". " + system error text: a host other than null or "" (this machine),
// a relative folder, an untrusted folder or one that cannot be made.
// openService and createService: see SCManager; their messages are
// "Error opening the '" + name + " 'using the 'OpenService' system call. "
// and "Error creating new service using the 'CreateService' system call. "
// followed by the system error text. Calls on a closed connection fail the
// same way with ServiceExceptionImpl and the text of EBADF (a closed handle).
class SCManagerImpl final : public SCManager {
public:
    SCManagerImpl(const char* host, uint32_t access);
    ~SCManagerImpl() override;

    SCManagerImpl(const SCManagerImpl&) = delete;
    SCManagerImpl& operator=(const SCManagerImpl&) = delete;

    void close() override;
    std::unique_ptr<Service> openService(const std::string& name, uint32_t access) override;
    std::unique_ptr<Service> createService(const std::string& name, const char* displayName, uint32_t access,
                                           uint32_t serviceType, uint32_t startType, uint32_t errorControl,
                                           const std::vector<std::string>& command, const char* loadOrderGroup,
                                           uint32_t* tagId, const char* dependencies, const char* serviceStartName,
                                           const char* password) override;

private:
    struct Handle;
    // The manager handle; null once closed.
    std::unique_ptr<Handle> _handle;
};

}  // namespace services
}  // namespace windows
