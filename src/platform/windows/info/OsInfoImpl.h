#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/info/OsInfo.h"

namespace windows {
namespace info {

// A system's version as the OsInfo tests read it. The tests and the name are
// pure functions of it.
struct VersionRecord {
    static constexpr uint32_t PLATFORM_OTHER = 0;    // not of a Windows family
    static constexpr uint32_t PLATFORM_WINDOWS = 1;  // the Windows 95 family
    static constexpr uint32_t PLATFORM_NT = 2;       // the NT family
    static constexpr uint8_t WORKSTATION = 1;
    static constexpr uint16_t ARCHITECTURE_IA64 = 6;
    static constexpr uint16_t ARCHITECTURE_AMD64 = 9;

    uint32_t platform = PLATFORM_OTHER;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint16_t servicePackMajor = 0;
    uint16_t servicePackMinor = 0;
    uint8_t productType = 0;
    // The machine's processor architecture.
    uint16_t architecture = 0;
    std::string servicePackName;
    // Of any other system: its name and release ("Linux", "6.1.0-18-amd64").
    std::string systemName;
    std::string release;

    bool isWindows95() const;
    bool isWindows98() const;
    bool isWindowsMe() const;
    bool isWindowsNt() const;
    bool isWindowsNt3() const;
    bool isWindowsNt4() const;
    bool isWindowsNt5() const;
    bool isWindows2000() const;
    bool isWindowsXp() const;
    bool isWindows2003() const;
    bool isWindowsVista() const;
    bool isWindows2008() const;
    bool isWindows7() const;
    bool isWindows8Or81() const;
    bool isWindows8() const;
    bool isWindows81() const;
    // The text of the first true test ("Windows XP", ...); else "Windows "
    // ["NT "] major.minor for a Windows family, or the system's name and
    // release for any other system.
    std::string name() const;
    bool is64Bit() const;
};

// The record of this system: uname's name, release (major.minor.build) and
// machine. Throws CouldNotGetWindowsVersion
// "Couldn't get the windows version.\n" + system error text.
VersionRecord queryVersion();

// OsInfo of this system. Holds nothing; safe from any thread.
class OsInfoImpl final : public OsInfo {
public:
    OsInfoImpl() = default;
    ~OsInfoImpl() = default;

    bool isWindows95() override;
    bool isWindows98() override;
    bool isWindowsMe() override;
    bool isWindowsNt() override;
    bool isWindowsNt3() override;
    bool isWindowsNt4() override;
    bool isWindowsNt5() override;
    bool isWindows2000() override;
    bool isWindowsXp() override;
    bool isWindows2003() override;
    bool isWindowsVista() override;
    bool isWindows2008() override;
    bool isWindows7() override;
    bool isWindows8Or81() override;
    bool isWindows8() override;
    bool isWindows81() override;
    std::string getName() override;
    bool is64Bit() override;
    bool is32Bit() override;
    void getServicePack(uint16_t& major, uint16_t& minor) override;
    std::string getServicePackName() override;
    uint32_t getMajorVersion() override;
    uint32_t getMinorVersion() override;
    // The system metric of a starter edition: never on this platform.
    bool isStarterEdition() override;
    uint32_t getBuildNumber() override;
};

}  // namespace info
}  // namespace windows
