#pragma once

#include "foundation/exceptions/TerminateHandler.h"

namespace borvane {
namespace quarvel {

class Log;

// The server's reaction to std::terminate: an error entry
// "The termination handler was called." in the log (not owned), then the
// process ends through exit(-1), so exit handlers run. Installed by the
// start-up and again by every connection thread; uninstalled when
// destroyed.
class TerminateHandlerImpl final : public exceptions::TerminateHandler {
public:
    explicit TerminateHandlerImpl(Log* log) : _log(log) {}

    [[noreturn]] void onTerminate() override;

private:
    Log* _log;
};

}  // namespace quarvel
}  // namespace borvane
