#pragma once

#include <string>

#include "foundation/util/parser/ArgumentParser.h"
#include "platform/platform/event/EventImpl.h"
#include "platform/windows/services/ServiceMain.h"

namespace io {
namespace filesystem {
class ExistsDir;
class ExistsFile;
class IdentifyFile;
class LoadFile;
class RemoveFile;
class SaveFile;
class SizeFile;
}  // namespace filesystem
}  // namespace io

namespace platform {
namespace memory {
class MemoryStatus;
}
}  // namespace platform

namespace windows {
namespace file {
class CreateFolder;
}
namespace seh {
class SehExceptionMapper;
}
}  // namespace windows

namespace borvane {
namespace quarvel {

class Log;
class LogImpl;

// The server's start-up object: takes the command line, then runs the
// server from its configuration file until it is told to stop. It is also
// the body of the server's service: the service dispatcher calls the service
// entry run(argc, argv) on a thread of its own and handleControl on the
// dispatcher's thread.
//
// Every pointer is not owned and must outlive the object. Made, run and
// destroyed on one thread (in a service run: made and destroyed on the main
// thread, run on the service thread); the stop event may be set from any
// thread.
class Startup final : public windows::services::ServiceMain {
public:
    // Makes the executable's folder the working folder, makes sure that the
    // logs folder exists and switches the log's file output on, then parses
    // the command line with the rules the first service flag found in argv
    // (the program path included) chooses, and logs "Executing " + the
    // command line. Console output stays on unless "-quiet" is given or the
    // server runs as a service ("-scm").
    //
    // Throws ArgStartupException (no arguments, or the parser's complaint),
    // SystemStartupException (the logs folder is missing) and the errors of
    // the file services.
    Startup(int argc, char** argv, LogImpl* log, platform::memory::MemoryStatus* memoryStatus,
            const windows::seh::SehExceptionMapper* sehExceptionMapper, io::filesystem::SaveFile* saveFile,
            io::filesystem::ExistsDir* existsDir, io::filesystem::ExistsFile* existsFile,
            io::filesystem::LoadFile* loadFile, io::filesystem::SizeFile* sizeFile,
            io::filesystem::RemoveFile* removeFile, io::filesystem::IdentifyFile* identifyFile,
            windows::file::CreateFolder* createFolder,
            const std::string& configSchemaPath, const std::string& requestSchemaPath,
            const std::string& responseSchemaPath);
    ~Startup() override;

    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // "Quarvel Server".
    const std::string& getServiceName() const override;

    // The service entry: registers the control handler, reports start
    // pending and then running (accepting STOP) before the configuration is
    // read, runs the server (run()) and reports stopped with exit code 0,
    // whatever the run did: its failures are in the log. When a report or
    // the registration fails, the service is reported stopped with exit code
    // 987654 and the error is logged. argc and argv are not used.
    void run(uint32_t argc, char** argv) override;

    // STOP: logs it, reports stop pending and sets the stop event (also when
    // the report fails; its error then passes on). INTERROGATE: logs it and
    // reports the current status again. Both answer 0; any other control
    // CONTROL_NOT_IMPLEMENTED, with nothing logged. Only control is used.
    uint32_t handleControl(uint32_t control, uint32_t eventType, void* eventData) override;

    // Runs the server: performs the service action of the command line, or
    // reads the configuration, prepares the folders, checks the lock folder
    // of the classifier files' named mutexes (platform::mutex::
    // checkLockFolder: a start fails when it cannot be used), builds the server,
    // serves clients until the stop event is set (in a console run also by
    // SIGTERM and SIGINT), then stops, joins and tears down. Returns 0, or 1
    // after a failure it logged.
    int run();

private:
    // run()'s work; run() logs what it throws, once everything it built is
    // gone.
    int serve();

    LogImpl* _log;
    const std::string _serviceName;
    platform::memory::MemoryStatus* _memoryStatus;
    const windows::seh::SehExceptionMapper* _sehExceptionMapper;
    platform::event::EventImpl _stopEvent;
    bool _serviceMode;
    util::parser::ArgumentParser _argumentParser;
    io::filesystem::SaveFile* _saveFile;
    io::filesystem::ExistsDir* _existsDir;
    io::filesystem::ExistsFile* _existsFile;
    io::filesystem::LoadFile* _loadFile;
    io::filesystem::SizeFile* _sizeFile;
    io::filesystem::RemoveFile* _removeFile;
    io::filesystem::IdentifyFile* _identifyFile;
    windows::file::CreateFolder* _createFolder;
    const std::string _configSchemaPath;
    const std::string _requestSchemaPath;
    const std::string _responseSchemaPath;
};

// Whether some element of argv (the program path included) is flag, byte
// for byte.
bool hasFlag(int argc, char** argv, const char* flag);

// The machine's memory and the free space of the root file system, one
// line each, in MB of 1000000 bytes. Throws the errors of the memory and
// disk queries.
std::string getSystemSettings();

// Writes the failure that is being handled (call it inside a catch block) as
// an error entry: a system error after "An exception occured when trying to
// startup the server. ", an allocation failure after "Caught a bad alloc
// exception. ", another std::exception after "Caught an exception. ",
// anything else as "A ... exception occured when trying to startup the
// server.".
void logStartupFailure(Log* log);

}  // namespace quarvel
}  // namespace borvane
