#pragma once

#include <string>

namespace windows {
namespace debug {

// Writes one crash dump of the process, as seen from the calling thread.
class WriteDump {
public:
    virtual ~WriteDump() = default;
    // Writes the dump to fileName, replacing an existing file. Returns only
    // when the whole dump was written; otherwise throws WriteDumpException
    // and leaves no partial file behind. One dump at a time per object.
    virtual void write(const std::string& fileName) = 0;
};

}  // namespace debug
}  // namespace windows
