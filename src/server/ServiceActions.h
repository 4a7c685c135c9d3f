#pragma once

#include <string>

namespace borvane {
namespace quarvel {

class Startup;

// The service actions of the command line: register the server as a
// service (with its configuration file), remove, start and stop that
// registration. Each throws when it fails.
void installService(const std::string& serviceName, const std::string& configPath);
void uninstallService(const std::string& serviceName);
void startService(const std::string& serviceName);
void stopService(const std::string& serviceName);

// Runs the server as the process's service ("-scm"); returns when the
// service has stopped. Throws when the process was not started as a service.
void dispatchService(Startup& startup);

}  // namespace quarvel
}  // namespace borvane
