#pragma once

#include <string>

#include "platform/windows/dll/Dll.h"

namespace windows {
namespace dll {

// A library loaded with all its symbols bound at load. The filename is a path
// (it contains '/') or a name looked up on the loader's library path. Only
// read after construction, so look-ups are safe from any thread; release is
// not combined with concurrent look-ups.
//
// Errors:
//   constructor  BadDllFormatException "The specified file (" + name + ") is not a is not a valid
//                Win32 application.\n" + system error text (a file that is not a library of this
//                processor); DllExceptionImpl "Couldn't load the dll: " + name + ".\n" + system error
//                text (anything else)
//   getProc      ProcNotFoundException "Couldn't find the '" + procname + "' export in '" + filename
//                + "'\n" + system error text
//   release      ProcNotFoundException "Error releasing the '" + filename + "' library using
//                FreeLibrary. Module: <address>.\n" + system error text
// Assertions: "_filename != \"\"", "_module != 0", "procname != \"\"", "_module".
class DllImpl final : public Dll {
public:
    explicit DllImpl(const std::string& filename);
    // Unloads the library when it is still loaded (a failure is the
    // assertion "false").
    ~DllImpl() override;

    DllImpl(const DllImpl&) = delete;
    DllImpl& operator=(const DllImpl&) = delete;

    void* tryGetProc(const std::string& procname) override;
    void* getProc(const std::string& procname) override;
    void* getModule() override;
    void release() override;

private:
    std::string _filename;
    void* _module;
};

}  // namespace dll
}  // namespace windows
