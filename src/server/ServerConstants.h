#pragma once

namespace borvane {
namespace quarvel {

// The server's name, which is also its service name and display name.
constexpr const char* PRODUCT_NAME = "Quarvel Server";
// The description of the registered service.
constexpr const char* PRODUCT_DESCRIPTION = "Manages text classification requests.";
constexpr const char* VERSION = "2.40";

// The command-line flags.
constexpr const char* FLAG_CONFIG = "-config";
constexpr const char* FLAG_QUIET = "-quiet";
constexpr const char* FLAG_TEST = "-test";
constexpr const char* FLAG_INSTALL = "-install";
constexpr const char* FLAG_UNINSTALL = "-uninstall";
constexpr const char* FLAG_START = "-start";
constexpr const char* FLAG_STOP = "-stop";
constexpr const char* FLAG_SCM = "-scm";

// Folders and files, relative to the executable's folder (the working
// folder once the start-up object is made).
constexpr const char* LOGS_FOLDER = "./logs/";
constexpr const char* LOG_FILE = "./logs/log.txt";
constexpr const char* REQUESTS_FOLDER = "./logs/requests/";
constexpr const char* DEFAULT_CLASSIFIER_ROOT = "./classifiers/";
constexpr const char* CONFIG_SCHEMA = "./xml/schemas/config/ConfigSchema.xsd";
constexpr const char* REQUEST_SCHEMA = "./xml/schemas/server/RequestSchema.xsd";
constexpr const char* RESPONSE_SCHEMA = "./xml/schemas/server/ResponseSchema.xsd";

}  // namespace quarvel
}  // namespace borvane
