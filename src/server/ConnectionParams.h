#pragma once

#include <cstdint>

namespace exceptions {
class TerminateHandler;
}

namespace borvane {
namespace quarvel {

class ErrorResponseFactory;
class Log;
class StringClassifierFactory;

// What every connection of the server gets: made by the start-up, which
// keeps it and everything it points to alive until the accept server has
// been joined. Connections only read it, from any number of threads.
struct ConnectionParams {
    // The largest request in bytes that is processed: the configured signed
    // 32-bit value widened with its sign, so a negative setting means no
    // practical limit.
    uint64_t maxInput;
    Log* log;
    // Makes each connection's request processor.
    StringClassifierFactory* classifierFactory;
    // Makes each connection's writer of error answers.
    ErrorResponseFactory* errorResponseFactory;
    // Installed by every connection thread.
    exceptions::TerminateHandler* terminateHandler;
};

}  // namespace quarvel
}  // namespace borvane
