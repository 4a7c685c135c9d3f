#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace windows {
namespace services {

class Service;

// A connection to the service control manager, through which services are
// opened and created. A service outlives the connection it came from. One
// thread at a time.
class SCManager {
public:
    virtual ~SCManager() = default;

    // Gives the connection back; a second close does nothing. Throws
    // SCManagerException (the connection then stays held).
    virtual void close() = 0;

    // The registered service of that name (letter case ignored) with the
    // given access, owned by the caller. Throws ServiceDoesNotExistsException
    // when none is registered, ServiceExceptionImpl for any other failure.
    virtual std::unique_ptr<Service> openService(const std::string& name, uint32_t access) = 0;

    // Registers a new service and opens it with the given access. command is
    // the program (an absolute path) and its arguments, passed to the program
    // exactly as given when the service starts: never one command line, never
    // a shell. displayName null means the name. Load order group, tag,
    // dependencies, account and password must be null or empty: a service
    // runs as the user who manages it. Throws ServiceAlreadyExistsException
    // when a service of that name (letter case ignored) is registered,
    // ServiceExceptionImpl for any other failure.
    virtual std::unique_ptr<Service> createService(const std::string& name, const char* displayName,
                                                   uint32_t access, uint32_t serviceType, uint32_t startType,
                                                   uint32_t errorControl, const std::vector<std::string>& command,
                                                   const char* loadOrderGroup, uint32_t* tagId,
                                                   const char* dependencies, const char* serviceStartName,
                                                   const char* password) = 0;
};

}  // namespace services
}  // namespace windows
