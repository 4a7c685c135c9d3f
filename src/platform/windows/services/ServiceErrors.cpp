/*
 * Supplies the texts of the service control manager's error numbers, which the operating system
 * cannot name. lookup scans a fixed table of eight entries in order. shared hands out one
 * process-wide instance that is built on first use and is never freed.
 */
#include "platform/windows/services/ServiceErrors.h"

namespace windows {
namespace services {
namespace {

struct Entry {
    uint32_t code;
    const char* text;
};

// Every text leaves out its final full stop: the system error text adds it.
const Entry TEXTS[] = {
    {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not report its status in the time allowed for a start"},
    {ERROR_SERVICE_ALREADY_RUNNING, "The service is already running"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "No service of that name is registered"},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service does not accept that control in the state it is in"},
    {ERROR_SERVICE_NOT_ACTIVE, "The service is not running"},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
     "The process was not started by the service control manager, so it cannot run as a service"},
    {ERROR_PROCESS_ABORTED, "The service's process ended without reporting that the service stopped"},
    {ERROR_SERVICE_EXISTS, "A service of that name is already registered"},
};

}  // namespace

// Returns the first entry whose number matches, so 1056 gives {true, "The service is already
// running"}; any number outside the table, such as an errno value, gives {false, nullptr}.
ServiceErrors::Result ServiceErrors::lookup(uint32_t code) const {
    for (const Entry& entry : TEXTS) {
        if (entry.code == code) return {true, entry.text};
    }
    return {false, nullptr};
}

const ServiceErrors& ServiceErrors::shared() {
    // A function-local static is built once, even when the first calls come from several threads
    // at the same time; it is never deleted, so the reference stays valid until the process ends.
    static const ServiceErrors* const table = new ServiceErrors();
    return *table;
}

}  // namespace services
}  // namespace windows
