// The classification server: serves classify and training requests over TCP
// until it is told to stop.
#include <cstdio>
#include <exception>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/platform/memory/FreedMemory.h"
#include "foundation/platform/process/FileSizeSignal.h"
#include "platform/platform/memory/MemoryStatusImpl.h"
#include "platform/windows/debug/MiniDumpImpl.h"
#include "platform/windows/debug/WriteDumpImpl.h"
#include "platform/windows/seh/SehExceptionMapperImpl.h"
#include "server/LogImpl.h"
#include "server/ReportHookImpl.h"
#include "server/ServerConstants.h"
#include "server/ServerEntry.h"

namespace {

int runServer(int argc, char** argv) {
    windows::debug::MiniDumpImpl miniDump;
    windows::debug::WriteDumpImpl writeDump(&miniDump);
    io::filesystem::SaveFileImpl saveFile;
    platform::memory::MemoryStatusImpl memoryStatus;
    borvane::quarvel::LogImpl log(borvane::quarvel::LOG_FILE, borvane::quarvel::LOGS_FOLDER, &saveFile, &writeDump,
                                  &memoryStatus);
    borvane::quarvel::ReportHookImpl reportHook(&log);
    windows::seh::SehExceptionMapperImpl sehExceptionMapper;
    return borvane::quarvel::startServerGuarded(argc, argv, &log, &memoryStatus, &sehExceptionMapper);
}

// Before the log exists, the console is the only place to tell.
int cannotStart(const char* why) {
    std::printf("The server could not be set up. %s\n", why);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A classifier file or log line past `ulimit -f` fails that write, not
    // the server.
    platform::process::ignoreFileSizeSignal();
    // Large requests and answers leave no large idle heap behind.
    platform::memory::keepLargeBlocksApart();
    platform::memory::mergeFreedBlocksAtOnce();
    // Everything after the log's making is caught and logged inside.
    try {
        return runServer(argc, argv);
    } catch (const exceptions::Exception& e) {
        return cannotStart(e.what());
    } catch (const std::exception& e) {
        return cannotStart(e.what());
    }
}
