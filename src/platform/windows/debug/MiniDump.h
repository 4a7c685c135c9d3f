#pragma once

namespace windows {
namespace debug {

// Writes the dump of the running process into an open file.
class MiniDump {
public:
    virtual ~MiniDump() = default;
    // Writes the process's dump, as seen from the calling thread, into file
    // (an open descriptor, written from its current position). Throws
    // WriteDumpException "Unable to create dump file using
    // 'MiniDumpWriteDump'. " + system error text when the file does not take
    // it, with errno left at that error's number.
    virtual void writeDump(int file) = 0;
};

}  // namespace debug
}  // namespace windows
