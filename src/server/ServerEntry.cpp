/*
 * Carries the program from main to a running server: startServerGuarded wraps startServer in a
 * structured-exception guard, and startServer builds the file services and the start-up object,
 * then either hands that object to the service dispatcher or runs it on this thread. Every object
 * here lives on startServer's stack and reaches Startup as a pointer. They are declared before
 * startup, so they are destroyed after it. Each failure ends as a log entry and exit code 1, and a
 * bad command line also gets the usage text.
 */
#include "server/ServerEntry.h"

#include <string>

#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/io/filesystem/IdentifyFileImpl.h"
#include "foundation/util/FixedStream.h"
#include "foundation/windows/file/CreateFolderImpl.h"
#include "platform/windows/seh/SehExceptionMapper.h"
#include "platform/windows/seh/StructuredException.h"
#include "platform/windows/services/ServiceDispatcherImpl.h"
#include "server/LogImpl.h"
#include "server/ServerConstants.h"
#include "server/Startup.h"
#include "server/StartupException.h"

namespace borvane {
namespace quarvel {

void logUsage(Log* log) {
    // The whole usage text is built in this one fixed-size buffer and written as a single log
    // entry.
    util::FixedStream<2048> usage;
    usage << "\n"
          << PRODUCT_NAME << " " << VERSION << " - classifies text documents.\n"
          << "\n"
          << "Flags:\n"
          << FLAG_CONFIG
          << "\t\tSpecifies the server configuration file that is defined in XML. Can be used with -quiet and "
             "-test.\n"
          << FLAG_QUIET << "\t\tDoesn't output messages to std out, only to the logfile.\n"
          << FLAG_INSTALL << "\tInstalls the server as a service. Must be used with -config.\n"
          << FLAG_UNINSTALL << "\tUninstalls the service.\n"
          << FLAG_START << "\t\tStarts the service.\n"
          << FLAG_STOP << "\t\tStops the service.\n"
          << "\n"
          << "Example - Runs it with the settings in 'config.xml':\n"
          << "quarvelserver.exe -config config.xml\n"
          << "\n";
    log->log(usage.c_str());
}

int startServer(int argc, char** argv, LogImpl* log, platform::memory::MemoryStatus* memoryStatus,
                const windows::seh::SehExceptionMapper* sehExceptionMapper) {
    try {
        const std::string configSchemaPath = CONFIG_SCHEMA;
        const std::string requestSchemaPath = REQUEST_SCHEMA;
        const std::string responseSchemaPath = RESPONSE_SCHEMA;
        // Clients name the classifier files (and saved requests): one that is
        // a symbolic link is refused, never followed, and every spelling of a
        // name means one file. The log keeps the saver it was made with.
        const io::filesystem::PathRules confined = io::filesystem::PathRules::Confined;
        io::filesystem::ExistsFileImpl existsFile(confined);
        // Takes no path rules: it is only asked about the logs, classifier root and requests
        // folders that the server creates itself.
        io::filesystem::ExistsDirImpl existsDir;
        io::filesystem::LoadFileImpl loadFile(confined);
        io::filesystem::SaveFileImpl storeFile(confined);
        io::filesystem::SizeFileImpl sizeFile(confined);
        io::filesystem::RemoveFileImpl removeFile(confined);
        io::filesystem::IdentifyFileImpl identifyFile(confined);
        windows::file::CreateFolderImpl createFolder;

        // The constructor sets the working folder, creates the logs folder and parses the command
        // line, so a bad command line throws from here as ArgStartupException.
        Startup startup(argc, argv, log, memoryStatus, sehExceptionMapper, &storeFile, &existsDir, &existsFile,
                        &loadFile, &sizeFile, &removeFile, &identifyFile, &createFolder, configSchemaPath,
                        requestSchemaPath, responseSchemaPath);
        // The same search for "-scm" that the constructor ran, so dispatching and the
        // constructor's service mode always agree.
        if (hasFlag(argc, argv, FLAG_SCM)) {
            // Returns when the service has stopped; its run logged its own
            // failures.
            windows::services::ServiceDispatcherImpl().start(&startup);
            return 0;
        }
        return startup.run();
    } catch (const ArgStartupException& e) {
        log->error(std::string(e.what()));
        logUsage(log);
    } catch (...) {
        // Rethrows the caught exception inside logStartupFailure to choose the text by its type.
        logStartupFailure(log);
    }
    return 1;
}

int runStartupGuarded(Log* log, const windows::seh::SehExceptionMapper* sehExceptionMapper,
                      const std::function<int()>& start) {
    int result = 1;
    // A zero code means no structured exception was raised. If start was cut short, result keeps
    // its 1.
    const uint32_t code = windows::seh::runGuarded([&] { result = start(); });
    if (code == 0) return result;
    util::FixedStream<4096> text;
    text << "A SEH exception was caught during startup of the server. ";
    // Returns null for a code the mapper has no text for.
    if (const char* known = sehExceptionMapper->lookup(code)) {
        text << known;
    } else {
        text << "Couldn't find a seh string representation of the exception code " << code << ".";
    }
    log->error(text.c_str());
    return 1;
}

int startServerGuarded(int argc, char** argv, LogImpl* log, platform::memory::MemoryStatus* memoryStatus,
                       const windows::seh::SehExceptionMapper* sehExceptionMapper) {
    return runStartupGuarded(log, sehExceptionMapper, [&] {
        return startServer(argc, argv, log, memoryStatus, sehExceptionMapper);
    });
}

}  // namespace quarvel
}  // namespace borvane
