#pragma once

#include <functional>

namespace platform {
namespace memory {
class MemoryStatus;
}
}  // namespace platform

namespace windows {
namespace seh {
class SehExceptionMapper;
}
}  // namespace windows

namespace borvane {
namespace quarvel {

class Log;
class LogImpl;

// The server program's way from main to a running server, on the main
// thread. The pointers are main's objects, not owned.

// Writes the usage text at level Log.
void logUsage(Log* log);

// Builds the file services and the start-up object from the command line,
// then runs the server, or hands it to the service dispatcher for "-scm".
// The file services of the classifier files and saved requests take paths
// as io::filesystem::PathRules::Confined; the log keeps main's saver.
// Every failure is logged (a bad command line with the usage text after it)
// and gives 1; otherwise the result of the run (0 after a dispatched
// service run).
int startServer(int argc, char** argv, LogImpl* log, platform::memory::MemoryStatus* memoryStatus,
                const windows::seh::SehExceptionMapper* sehExceptionMapper);

// Runs start inside a guard against structured exceptions (a bad memory
// access and the like) on the calling thread and returns its result; one
// that the guard catches is logged as an error with the mapper's text and
// gives 1.
int runStartupGuarded(Log* log, const windows::seh::SehExceptionMapper* sehExceptionMapper,
                      const std::function<int()>& start);

// startServer inside runStartupGuarded.
int startServerGuarded(int argc, char** argv, LogImpl* log, platform::memory::MemoryStatus* memoryStatus,
                       const windows::seh::SehExceptionMapper* sehExceptionMapper);

}  // namespace quarvel
}  // namespace borvane
