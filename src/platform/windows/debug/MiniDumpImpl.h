#pragma once

#include "platform/windows/debug/MiniDump.h"

namespace windows {
namespace debug {

// A crash dump as a text file that a person can read:
//
//   Quarvel crash dump
//   Time: <local time>
//   Process id: <pid>
//   Thread id: <id>
//   Thread name: <the system's name of the thread>
//   Executable: <path>
//
//   Last structured exception of this thread: none
//     or its code, signal, addresses and the stack where it happened
//
//   Stack of this thread:
//     #0 <address> <module>(<function>+0x<offset>)
//     ...
//
//   Memory map:
//   <the process's mappings>
//
// No memory contents. Functions of the executable are named when it exports
// its symbols (linked with -rdynamic, CMake's ENABLE_EXPORTS); otherwise a
// frame shows the module and address, which addr2line resolves.
//
// Safe from any thread; callers that share one dump file serialise.
class MiniDumpImpl : public MiniDump {
public:
    // Loads the stack unwinder now, so that a dump written in an emergency
    // needs nothing loaded.
    MiniDumpImpl();
    void writeDump(int file) override;
};

}  // namespace debug
}  // namespace windows
