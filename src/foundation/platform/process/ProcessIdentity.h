#pragma once

#include <cstdint>

namespace platform {
namespace process {

// One process of this machine: its id and its start time (clock ticks after
// boot). The system gives ids anew once a process has ended; together with
// the start time an id names the one process for good.
struct ProcessIdentity {
    uint32_t pid = 0;
    uint64_t startTime = 0;
};

// The identity of the process of this id that runs now: startTime 0 when no
// process of that id runs or it cannot be read. running is false for a
// process that has ended and waits for its parent to collect it.
struct ProcessLook {
    ProcessIdentity identity;
    bool running = false;
};
ProcessLook lookAtProcess(uint32_t pid);

// The calling process's identity.
ProcessIdentity currentProcess();

// Whether the process identity names still runs: a process of that id runs
// and started at that time. An identity with an unknown start time (0) never
// runs.
bool isRunning(const ProcessIdentity& identity);

// Sends signal to the process identity names, and to no other: a process
// that has since ended, or whose id now belongs to another process, gets
// nothing. Returns 0, ESRCH when the process no longer runs, or the error
// number of the failed send.
int signalProcess(const ProcessIdentity& identity, int signal);

}  // namespace process
}  // namespace platform
