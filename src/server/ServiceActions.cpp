#include "server/ServiceActions.h"

#include "server/StartupException.h"

namespace borvane {
namespace quarvel {

namespace {

[[noreturn]] void noServiceActions() {
    throw UnavailableStartupException(
        "This build of the server cannot install, uninstall, start or stop its service.");
}

}  // namespace

void installService(const std::string&, const std::string&) { noServiceActions(); }
void uninstallService(const std::string&) { noServiceActions(); }
void startService(const std::string&) { noServiceActions(); }
void stopService(const std::string&) { noServiceActions(); }

void dispatchService(Startup&) {
    throw UnavailableStartupException("This build of the server cannot run as a service.");
}

}  // namespace quarvel
}  // namespace borvane
