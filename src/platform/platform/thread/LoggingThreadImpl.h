#pragma once

#include <string>

#include "platform/platform/thread/ThreadImpl.h"

namespace windows {
namespace seh {
class SehExceptionMapper;
}
}  // namespace windows

namespace platform {
namespace thread {

class ThreadLog;

// A ThreadImpl whose body may not end by an exception unnoticed. Whatever
// escapes the body (an exceptions::Exception, a std::exception, anything
// else thrown, or a structured exception such as an access violation) is
// described in one report, handed to the ThreadLog (when set) and then to
// the assertion "false", which ends the process. The reports:
//
//   "An Exception occurred in one of the running threads.\nThread name: N.\nThread id: I.\n" + what()
//   "A std exception occurred in one of the running threads.\nThread name: N.\nThread id: I.\n" + what()
//   "A running thread threw a ... exception.\nThread name: N.\nThread id: I."       (cut at 256)
//   "A SEH exception occurred in one of the running threads.\nThread name: N.\nThread id: I.\n"
//       + the mapper's text, or "Couldn't find a seh string representation of the exception code "
//       + code + "."
//
// The assertion's description is the whole report for the system's own
// exceptions and what() for a std::exception; the others have none. An
// exception thrown while reporting (by the ThreadLog, say) is reported as the
// structured exception 0xE06D7363. A cancelled thread (terminate) is not
// reported. The system's name of the thread is set to the first 15
// characters of its name when it starts.
//
// The log and the mapper are not owned, may be null and must outlive the
// thread; both are called from the failing thread.
class LoggingThreadImpl : public ThreadImpl {
public:
    LoggingThreadImpl(windows::info::OsInfo* osInfo, Runnable* body, const std::string& name, ThreadLog* log,
                      const windows::seh::SehExceptionMapper* mapper);
    ~LoggingThreadImpl() override;

    void start() override;

private:
    static void guardedEntry(ThreadImpl& thread);
    // The body inside the catch clauses of thrown exceptions.
    void runReporting();
    // Hands the report to the log, then to the assertion that ends the
    // process.
    void report(const char* text, const char* description);

    ThreadLog* _log;
    const windows::seh::SehExceptionMapper* _mapper;
};

}  // namespace thread
}  // namespace platform
