#include "server/Startup.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/filesystem/ExistsDir.h"
#include "foundation/platform/process/Environment.h"
#include "foundation/util/FixedStream.h"
#include "foundation/util/Helpers.h"
#include "foundation/util/MethodCaller.h"
#include "foundation/util/StringHelper.h"
#include "foundation/windows/file/CreateFolder.h"
#include "foundation/windows/file/CurrentDirectoryImpl.h"
#include "foundation/windows/file/DiskSpaceImpl.h"
#include "foundation/windows/file/ModuleNameImpl.h"
#include "platform/net/server/ThreadServer.h"
#include "platform/net/socket/SocketInitializerImpl.h"
#include "platform/platform/memory/MemoryStatusImpl.h"
#include "platform/platform/mutex/MutexImpl.h"
#include "platform/platform/signal/StopSignals.h"
#include "platform/platform/thread/LoggingThreadFactoryImpl.h"
#include "platform/platform/thread/Termination.h"
#include "platform/windows/com/ComInitializer.h"
#include "platform/windows/com/xml/Document.h"
#include "platform/windows/com/xml/SchemaCache.h"
#include "platform/windows/info/OsInfoImpl.h"
#include "platform/windows/services/ServiceConstants.h"
#include "platform/windows/services/ServiceMainException.h"
#include "server/ClassifyConnection.h"
#include "server/LogImpl.h"
#include "server/RequestServices.h"
#include "server/ServerConstants.h"
#include "server/ServerLog.h"
#include "server/ServiceActions.h"
#include "server/StartupException.h"
#include "server/TerminateHandlerImpl.h"
#include "server/LogLevel.h"
#include "server/selftest/SystemTestImpl.h"

namespace borvane {
namespace quarvel {

namespace {

using windows::com::xml::Document;
using windows::com::xml::Element;
using windows::com::xml::SchemaCache;
using Server = net::server::ThreadServer<ClassifyConnection, const ConnectionParams*>;

const char* const STARTUP_FAILED = "An exception occured when trying to startup the server. ";
const char* const SERVICE_FAILED = "An error occured when trying to run the service. ";

// The exit code of a service whose own reports failed.
constexpr uint32_t SERVICE_ERROR_EXIT_CODE = 987654;
// How long the service may take from start pending to running, in ms.
constexpr uint32_t START_WAIT_HINT = 1000;

// The server's settings, as the configuration file gives them.
struct ConfigSettings {
    uint16_t port;
    uint64_t maxInput;
    int32_t maxClients;
    uint32_t clientQueueSize;
    std::string classifierRootPath;
    int32_t logLevel;
    bool logMemory;
    bool saveRequests;
};

std::string settingText(const Element& root, const char* name) { return root.getSingleElement(name).getText(); }

int32_t settingInt32(const Element& root, const char* name) {
    return static_cast<int32_t>(util::parseInteger(settingText(root, name).c_str(), INT32_MIN, INT32_MAX));
}

// "true" and "1", whatever the letter case, are true; any other text false.
bool settingFlag(const Element& root, const char* name) {
    const std::string value = util::toLower(settingText(root, name));
    return value == "true" || value == "1";
}

// Reads the eight settings below root, in their order. The log takes its
// level and memory column as soon as they are known.
ConfigSettings readConfigSettings(const Element& root, bool test, LogImpl* log) {
    ConfigSettings settings;
    settings.port = static_cast<uint16_t>(util::parseInteger(settingText(root, "qv:port").c_str(), 0, 65535));
    // Widened with its sign: a negative size is no practical limit.
    settings.maxInput = static_cast<uint64_t>(static_cast<int64_t>(settingInt32(root, "qv:maxInput")));
    settings.maxClients = settingInt32(root, "qv:maxClients");
    settings.clientQueueSize = static_cast<uint32_t>(settingInt32(root, "qv:clientQueueSize"));
    settings.classifierRootPath = settingText(root, "qv:classifierRootPath");
    if (settings.classifierRootPath.empty()) settings.classifierRootPath = DEFAULT_CLASSIFIER_ROOT;
    settings.logLevel = logLevel::fromString(settingText(root, "qv:logLevel"));
    settings.logMemory = settingFlag(root, "qv:logMemory");
    log->logMemory = settings.logMemory;
    log->logLevel = settings.logLevel;
    // The system test makes requests of its own that nobody needs kept.
    settings.saveRequests = settingFlag(root, "qv:saveRequests") && !test;
    return settings;
}

// Creates folder when it is missing; fails with message when it is not
// there afterwards.
void ensureFolder(windows::file::CreateFolder* createFolder, io::filesystem::ExistsDir* existsDir,
                  const std::string& folder, const std::string& message) {
    createFolder->create(folder, false);
    if (!existsDir->exists(folder)) throw SystemStartupException(message);
}

// Where the accept server listens: every address, or 127.0.0.1 alone when
// QUARVEL_LOOPBACK_ONLY is set to anything but "0" (tests, local trials).
net::socket::ListenOn listenAddresses() {
    const char* loopbackOnly = platform::process::environmentValue("QUARVEL_LOOPBACK_ONLY");
    const bool loopback = loopbackOnly && std::strcmp(loopbackOnly, "0") != 0;
    return loopback ? net::socket::ListenOn::LOOPBACK : net::socket::ListenOn::EVERY_ADDRESS;
}

}  // namespace

Startup::Startup(int argc, char** argv, LogImpl* log, platform::memory::MemoryStatus* memoryStatus,
                 const windows::seh::SehExceptionMapper* sehExceptionMapper, io::filesystem::SaveFile* saveFile,
                 io::filesystem::ExistsDir* existsDir, io::filesystem::ExistsFile* existsFile,
                 io::filesystem::LoadFile* loadFile, io::filesystem::SizeFile* sizeFile,
                 io::filesystem::RemoveFile* removeFile, io::filesystem::IdentifyFile* identifyFile,
                 windows::file::CreateFolder* createFolder,
                 const std::string& configSchemaPath, const std::string& requestSchemaPath,
                 const std::string& responseSchemaPath)
    : _log(log),
      _serviceName(PRODUCT_NAME),
      _memoryStatus(memoryStatus),
      _sehExceptionMapper(sehExceptionMapper),
      _stopEvent(),
      _serviceMode(false),
      _argumentParser(),
      _saveFile(saveFile),
      _existsDir(existsDir),
      _existsFile(existsFile),
      _loadFile(loadFile),
      _sizeFile(sizeFile),
      _removeFile(removeFile),
      _identifyFile(identifyFile),
      _createFolder(createFolder),
      _configSchemaPath(configSchemaPath),
      _requestSchemaPath(requestSchemaPath),
      _responseSchemaPath(responseSchemaPath) {
    // Before any file is touched: every relative path of the server means
    // the executable's folder.
    windows::file::CurrentDirectoryImpl().set(windows::file::getModuleDirectory());
    ensureFolder(_createFolder, _existsDir, LOGS_FOLDER,
                 std::string("The directory '") + LOGS_FOLDER + "' doesn't exist. Make sure you create it!");
    _log->toFile = true;

    if (argc <= 1) throw ArgStartupException("No arguments specified.");
    // The first of these flags found anywhere on the command line chooses
    // which flags may go with it.
    if (hasFlag(argc, argv, FLAG_SCM)) {
        _argumentParser.addFlag(FLAG_SCM, 0, 0, false);
        _argumentParser.addFlag(FLAG_CONFIG, 1, 1, false);
        _serviceMode = true;
    } else if (hasFlag(argc, argv, FLAG_INSTALL)) {
        _argumentParser.addFlag(FLAG_INSTALL, 0, 0, false);
        _argumentParser.addFlag(FLAG_CONFIG, 1, 1, false);
    } else if (hasFlag(argc, argv, FLAG_UNINSTALL)) {
        _argumentParser.addFlag(FLAG_UNINSTALL, 0, 0, false);
    } else if (hasFlag(argc, argv, FLAG_START)) {
        _argumentParser.addFlag(FLAG_START, 0, 0, false);
    } else if (hasFlag(argc, argv, FLAG_STOP)) {
        _argumentParser.addFlag(FLAG_STOP, 0, 0, false);
    } else if (hasFlag(argc, argv, FLAG_TEST)) {
        _argumentParser.addFlag(FLAG_TEST, 0, 0, false);
        _argumentParser.addFlag(FLAG_CONFIG, 1, 1, false);
        // The system test stops the server itself; run() must not wait then.
        _stopEvent.set();
    } else {
        _argumentParser.addFlag(FLAG_CONFIG, 1, 1, false);
    }
    _argumentParser.addFlag(FLAG_QUIET, 0, 0, true);
    try {
        _argumentParser.parse(argc - 1, argv + 1);
    } catch (const exceptions::Exception& e) {
        throw ArgStartupException(e.what());
    }
    _log->toConsole = !_argumentParser.isSet(FLAG_QUIET) && !_serviceMode;

    util::FixedStream<1024> executing;
    executing << "Executing ";
    for (int i = 0; i < argc; ++i) {
        if (i > 0) executing << " ";
        executing << argv[i];
    }
    _log->log(executing.c_str());
}

Startup::~Startup() = default;

const std::string& Startup::getServiceName() const { return _serviceName; }

void Startup::run(uint32_t, char**) {
    using namespace windows::services;
    try {
        registerHandler();
        setStatus(STATE_START_PENDING, 0, 0, 0, START_WAIT_HINT);
        // Running before the configuration is read: a failed start shows as
        // a service that stops again, its reason in the log.
        setStatus(STATE_RUNNING, ACCEPT_STOP, 0, 0, 0);
        _serviceMode = true;
        run();
        setStatus(STATE_STOPPED, 0, 0, 0, 0);
    } catch (const ServiceMainException& e) {
        std::string reportFailed;
        try {
            setStatus(STATE_STOPPED, 0, SERVICE_ERROR_EXIT_CODE, 0, 0);
        } catch (const ServiceMainException& again) {
            // Nobody can be told; the log at least says why.
            reportFailed = again.what();
        }
        util::FixedStream<4096> text;
        text << SERVICE_FAILED << e.what();
        _log->log(text.c_str());
        if (!reportFailed.empty()) _log->log(SERVICE_FAILED + reportFailed);
    }
}

uint32_t Startup::handleControl(uint32_t control, uint32_t, void*) {
    using namespace windows::services;
    switch (control) {
        case CONTROL_STOP:
            _log->log("Stopping the service from SCM.");
            try {
                setStatus(STATE_STOP_PENDING, 0, 0, 0, 0);
            } catch (...) {
                // The server stops all the same; only the report is lost.
                _stopEvent.set();
                throw;
            }
            // After the report: the service's report of the stopped state
            // must come last.
            _stopEvent.set();
            return 0;
        case CONTROL_INTERROGATE: {
            _log->log("Interrogate the service from SCM.");
            const ServiceStatus status = getStatus();
            setStatus(status.currentState, status.controlsAccepted, 0, 0, 0);
            return 0;
        }
        default:
            return CONTROL_NOT_IMPLEMENTED;
    }
}

int Startup::run() {
    try {
        return serve();
    } catch (...) {
        logStartupFailure(_log);
    }
    return 1;
}

int Startup::serve() {
    windows::com::ComInitializer com;
    net::socket::SocketInitializerImpl sockets;
    // In a console run an operator's SIGTERM or Ctrl-C stops the server the
    // way the stop event does; in a service run the dispatcher owns them.
    std::unique_ptr<platform::signal::StopSignals> stopSignals;
    if (!_serviceMode) stopSignals.reset(new platform::signal::StopSignals(&_stopEvent));

    TerminateHandlerImpl terminateHandler(_log);
    terminateHandler.install();

    const bool test = _argumentParser.isSet(FLAG_TEST);
    const std::string serviceName = _serviceName;

    if (_argumentParser.isSet(FLAG_INSTALL)) {
        installService(serviceName, _argumentParser.getArgument(FLAG_CONFIG));
        _log->log("Successfully installed the service.");
        return 0;
    }
    if (_argumentParser.isSet(FLAG_UNINSTALL)) {
        uninstallService(serviceName);
        _log->log("Successfully uninstalled the service.");
        return 0;
    }
    if (_argumentParser.isSet(FLAG_START)) {
        startService(serviceName);
        _log->log("Successfully started the service.");
        return 0;
    }
    if (_argumentParser.isSet(FLAG_STOP)) {
        stopService(serviceName);
        _log->log("Successfully stopped the service.");
        return 0;
    }

    const std::string configPath = _argumentParser.getArgument(FLAG_CONFIG);
    _log->log(std::string("Initializing server v") + VERSION);
    if (_serviceMode) _log->log("Running server as a service.");

    Document configSchema;
    configSchema.load(_configSchemaPath);
    const std::string configNamespace = configSchema.getTargetNamespace();
    SchemaCache configSchemas;
    configSchemas.add(configNamespace, configSchema);

    Document config(configSchemas);
    config.setSelectionNamespaces("xmlns:qv='" + configNamespace + "'");
    config.load(configPath);
    config.validate();
    const Element root = config.getSingleElement("qv:quarvel");
    const ConfigSettings settings = readConfigSettings(root, test, _log);

    _log->log("Using config settings:\n" + config.getXml());
    _log->log("System settings:\n" + getSystemSettings());

    ensureFolder(_createFolder, _existsDir, settings.classifierRootPath,
                 "The root training path '" + settings.classifierRootPath + "' doesn't exist. Make sure you create it!");
    // The root is a prefix of the file names, so a folder named without its
    // separator gets its files beside it. Configurations rely on that; the
    // operator learns where the files go.
    if (settings.classifierRootPath.back() != '/') {
        _log->log("The classifier root path '" + settings.classifierRootPath +
                  "' names a folder but does not end with '/': classifier files go beside that folder, as '" +
                  settings.classifierRootPath + "<classifier name>.dat'. End the path with '/' to keep them in it.");
    }
    _createFolder->create(REQUESTS_FOLDER, false);
    if (settings.saveRequests && !_existsDir->exists(REQUESTS_FOLDER))
        throw SystemStartupException(std::string("The directory '") + REQUESTS_FOLDER +
                                     "' doesn't exist. Make sure you create it!");
    // Every classifier request locks its file: a lock folder that cannot be
    // used would fail them all.
    platform::mutex::checkLockFolder();
    _log->dumpOnError = true;

    RequestServices::Settings serviceSettings;
    serviceSettings.maxInput = settings.maxInput;
    serviceSettings.classifierRootPath = settings.classifierRootPath;
    serviceSettings.saveRequests = settings.saveRequests;
    serviceSettings.requestSchemaPath = _requestSchemaPath;
    serviceSettings.responseSchemaPath = _responseSchemaPath;
    serviceSettings.requestsFolder = REQUESTS_FOLDER;
    RequestServices services(serviceSettings, _log, _memoryStatus,
                             {_loadFile, _saveFile, _existsFile, _sizeFile, _removeFile, _identifyFile},
                             &terminateHandler);
    QuarvelThreadLog threadLog(_log);
    windows::info::OsInfoImpl osInfo;
    platform::thread::LoggingThreadFactoryImpl threadFactory(&osInfo, &threadLog, _sehExceptionMapper);
    ServerLog serverLog(_log);
    Server server(&threadFactory, settings.port, settings.maxClients, settings.clientQueueSize,
                  services.connectionParams(), &serverLog, listenAddresses());
    // However this function leaves from here on, the server's threads are
    // stopped and joined before anything they use is destroyed. Declared in
    // this order, the stop runs first.
    util::MethodCaller0<Server, void (Server::*)()> joinServer(&server, &Server::join);
    util::MethodCaller0<Server, void (Server::*)()> stopServer(&server, &Server::stop);

    util::FixedStream<128> starting;
    starting << "Starting server on port " << static_cast<unsigned int>(settings.port) << ".";
    _log->log(starting.c_str());
    server.start();

    if (test) {
        _log->log("Running system tests.");
        // Only failures and the test's own lines are written meanwhile.
        _log->logLevel = logLevel::FAILURE;
        // The port the server listens on: the system's choice when the
        // configuration gives 0.
        const uint32_t passed = SystemTestImpl(_log).run(server.localPort());
        stopServer.call();
        _log->logLevel = settings.logLevel;
        _log->test(util::toString(passed) + " tests passed!");
    } else {
        _log->log("Waiting for connections...");
    }

    _stopEvent.wait();
    stopServer.call();
    joinServer.call();
    _log->log("Closing server.");
    return 0;
}

bool hasFlag(int argc, char** argv, const char* flag) {
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

std::string getSystemSettings() {
    platform::memory::MemoryStatusImpl memoryStatus;
    windows::file::DiskSpaceImpl diskSpace;
    const uint64_t available = memoryStatus.availablePhysical();
    const uint64_t total = memoryStatus.totalPhysical();
    const int64_t disk = static_cast<int64_t>(diskSpace.getFreeSpace("/"));
    util::FixedStream<1024> text;
    text << "Total physical memory: " << static_cast<unsigned long long>(total / 1000000) << "MB\n"
         << "Available physical memory: " << static_cast<unsigned long long>(available / 1000000) << "MB\n"
         << "Available disk space on /: " << static_cast<long long>(disk / 1000000) << "MB\n";
    return text.c_str();
}

void logStartupFailure(Log* log) {
    try {
        throw;
    } catch (const exceptions::Exception& e) {
        log->error(std::string(STARTUP_FAILED) + e.what());
    } catch (const std::bad_alloc& e) {
        log->error(std::string("Caught a bad alloc exception. ") + e.what());
    } catch (const std::exception& e) {
        log->error(std::string("Caught an exception. ") + e.what());
    } catch (...) {
        platform::thread::rethrowIfTerminating();
        log->error("A ... exception occured when trying to startup the server.");
    }
}

}  // namespace quarvel
}  // namespace borvane
