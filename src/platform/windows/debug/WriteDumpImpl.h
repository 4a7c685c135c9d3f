#pragma once

#include <string>

#include "platform/windows/debug/WriteDump.h"

namespace windows {
namespace debug {

class MiniDump;

// Writes dump files with a MiniDump (not owned).
//
// Errors (WriteDumpException):
//   the file cannot be created  "Couldn't create a file to write a dump file to with name " + name
//                               + ".\n\n" + system error text
//   the dump is not written     "Couldn't write dump.\n\n" + system error text; the partial file is
//                               deleted, and when that fails too the deletion's message follows
//   (also when flushing the file to disk or closing it fails)
// The file is created owner-only (it shows the process's memory layout) and
// written through: write returns once the dump is on disk. One dump at a time
// per object.
class WriteDumpImpl : public WriteDump {
public:
    explicit WriteDumpImpl(MiniDump* miniDump);
    void write(const std::string& fileName) override;

private:
    MiniDump* _miniDump;
    // Set when the last attempt failed.
    bool _failed;
};

}  // namespace debug
}  // namespace windows
