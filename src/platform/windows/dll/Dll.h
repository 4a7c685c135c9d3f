#pragma once

#include <string>

namespace windows {
namespace dll {

// A loaded library and its exported functions.
class Dll {
public:
    virtual ~Dll() = default;
    // The export's address, or null when the library has none of that name.
    virtual void* tryGetProc(const std::string& procname) = 0;
    // The export's address; throws ProcNotFoundException when it is missing.
    virtual void* getProc(const std::string& procname) = 0;
    // The loader's handle of the library.
    virtual void* getModule() = 0;
    // Unloads the library now; throws ProcNotFoundException when that fails.
    virtual void release() = 0;
};

}  // namespace dll
}  // namespace windows
