/*
 * Sends each debug report to the log as an error entry, treating a null message as empty.
 */
#include "server/ReportHookImpl.h"

#include "server/Log.h"

namespace borvane {
namespace quarvel {

int ReportHookImpl::report(int, char* message, int* returnValue) {
    _log->error(message ? message : "");
    if (returnValue) *returnValue = 0;
    return 1;
}

}  // namespace quarvel
}  // namespace borvane
