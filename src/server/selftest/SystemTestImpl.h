#pragma once

#include <cstdint>

namespace platform {
namespace thread {
class ThreadFactory;
}
}  // namespace platform

namespace borvane {
namespace quarvel {

class Log;

// The server's test of itself through its own port: a client that sends
// nothing, one that sends random bytes, one that runs the request cases
// (Tester), then fifteen such clients at once. Failed checks are failed
// assertions; the cases leave the classifier "test_engswe" in the server's
// classifier folder.
class SystemTestImpl {
public:
    // log (not owned) receives the title of each group. threadFactory (not
    // owned) makes the threads of the plain clients of the first two groups;
    // when null, the driver makes a factory of its own. The clients that run
    // the request cases always make their own.
    explicit SystemTestImpl(Log* log, platform::thread::ThreadFactory* threadFactory = nullptr);

    // Runs the four groups against the server listening on port (on this
    // host) and returns how many of them ran without an error on this
    // thread (0 to 4). Call it on one thread; the server must be running.
    uint32_t run(uint16_t port);

private:
    Log* _log;
    platform::thread::ThreadFactory* _threadFactory;
};

}  // namespace quarvel
}  // namespace borvane
