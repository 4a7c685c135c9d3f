#pragma once

#include "platform/net/server/ThreadServerLog.h"
#include "platform/platform/thread/ThreadLog.h"
#include "server/Log.h"

namespace borvane {
namespace quarvel {

// The accept server's failures as error entries of the log (not owned), and
// the accept that the stop ends as a plain entry, without a dump. Called from
// the accept server's threads.
class ServerLog final : public net::server::ThreadServerLog {
public:
    explicit ServerLog(Log* log) : _log(log) {}
    void log(const char* text) override { _log->error(text); }
    void logStopping(const char* text) override { _log->log(text); }

private:
    Log* _log;
};

// What escapes a logging thread, as an error entry of the log (not owned).
// Called from the failing thread.
class QuarvelThreadLog final : public platform::thread::ThreadLog {
public:
    explicit QuarvelThreadLog(Log* log) : _log(log) {}
    void log(const char* text) override { _log->error(text); }

private:
    Log* _log;
};

}  // namespace quarvel
}  // namespace borvane
