#pragma once

#include "platform/windows/debug/ReportHook.h"

namespace borvane {
namespace quarvel {

class Log;

// The process's debug-report hook: a report becomes an error entry of the
// log (not owned). Registered for its life; made on the main thread.
class ReportHookImpl final : public windows::debug::ReportHook {
public:
    explicit ReportHookImpl(Log* log) : _log(log) {}
    ~ReportHookImpl() = default;

    // Logs message, stores 0 through returnValue when it is not null and
    // answers 1 (handled).
    int report(int reportType, char* message, int* returnValue) override;

private:
    Log* _log;
};

}  // namespace quarvel
}  // namespace borvane
