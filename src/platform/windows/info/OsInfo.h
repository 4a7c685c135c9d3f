#pragma once

#include <cstdint>
#include <string>

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace info {

// The system's version could not be read.
class CouldNotGetWindowsVersion : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// What the operating system is. Each call asks the system afresh and may
// throw CouldNotGetWindowsVersion. On a system outside the Windows families
// every isWindows... test is false. Never deleted through this interface.
class OsInfo {
public:
    virtual bool isWindows95() = 0;
    virtual bool isWindows98() = 0;
    virtual bool isWindowsMe() = 0;
    virtual bool isWindowsNt() = 0;
    virtual bool isWindowsNt3() = 0;
    virtual bool isWindowsNt4() = 0;
    virtual bool isWindowsNt5() = 0;
    virtual bool isWindows2000() = 0;
    virtual bool isWindowsXp() = 0;
    virtual bool isWindows2003() = 0;
    virtual bool isWindowsVista() = 0;
    virtual bool isWindows2008() = 0;
    virtual bool isWindows7() = 0;
    virtual bool isWindows8Or81() = 0;
    virtual bool isWindows8() = 0;
    virtual bool isWindows81() = 0;
    virtual std::string getName() = 0;
    // Whether the machine (not this program) is 64-bit.
    virtual bool is64Bit() = 0;
    virtual bool is32Bit() = 0;
    virtual void getServicePack(uint16_t& major, uint16_t& minor) = 0;
    virtual std::string getServicePackName() = 0;
    virtual uint32_t getMajorVersion() = 0;
    virtual uint32_t getMinorVersion() = 0;
    virtual bool isStarterEdition() = 0;
    virtual uint32_t getBuildNumber() = 0;

protected:
    ~OsInfo() = default;
};

}  // namespace info
}  // namespace windows
