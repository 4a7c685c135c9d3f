/*
 * Reads the running kernel's uname data into a VersionRecord and answers every OsInfo question
 * from it. queryVersion runs afresh on each call, so nothing is shared between calls. It fills
 * systemName, release, architecture and the major, minor and build numbers parsed from the release
 * text, and leaves the platform, product type and service-pack fields as the record starts them.
 * The version tests and name() then judge that record, and OsInfoImpl forwards each query to a new
 * one.
 */
#include "platform/windows/info/OsInfoImpl.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"

namespace windows {
namespace info {
namespace {

// The number at text (0 when there is none); text moves past it and one
// following separator.
uint32_t nextNumber(const char*& text) {
    // Digits past the bound are consumed but not added: once value exceeds 429496728, value * 10 +
    // 9 could pass the 32-bit maximum.
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value <= (4294967295u - 9u) / 10u) value = value * 10u + static_cast<uint32_t>(*text - '0');
    }
    // Only a dot is skipped. For "5.15.0-91" the three calls give 5, 15 and 0, and the third stops
    // at '-'.
    if (*text == '.') ++text;
    return value;
}

uint16_t architectureOf(const char* machine) {
    if (std::strcmp(machine, "x86_64") == 0) return VersionRecord::ARCHITECTURE_AMD64;
    if (std::strcmp(machine, "ia64") == 0) return VersionRecord::ARCHITECTURE_IA64;
    // Only these two names match exactly, so "i686" or "aarch64" gives 0.
    return 0;  // x86 and anything else
}

}  // namespace

bool VersionRecord::isWindows95() const { return platform == PLATFORM_WINDOWS && major == 4 && minor == 0; }
bool VersionRecord::isWindows98() const { return platform == PLATFORM_WINDOWS && major == 4 && minor == 10; }
bool VersionRecord::isWindowsMe() const { return platform == PLATFORM_WINDOWS && major == 4 && minor == 90; }
bool VersionRecord::isWindowsNt() const { return platform == PLATFORM_NT; }
bool VersionRecord::isWindowsNt3() const { return platform == PLATFORM_NT && major == 3; }
bool VersionRecord::isWindowsNt4() const { return platform == PLATFORM_NT && major == 4; }
bool VersionRecord::isWindowsNt5() const { return platform == PLATFORM_NT && major == 5; }

// The tests below read the version alone on Windows, where every record is
// of one of the two families; elsewhere they are all false.
bool VersionRecord::isWindows2000() const { return isWindowsNt() && major == 5 && minor == 0; }

bool VersionRecord::isWindowsXp() const {
    // A 64-bit workstation at 5.2 counts as XP. isWindows2003 takes any 5.2, so both tests hold
    // for it.
    return isWindowsNt() && major == 5 &&
           (minor == 1 || (minor == 2 && productType == WORKSTATION && architecture == ARCHITECTURE_AMD64));
}

bool VersionRecord::isWindows2003() const { return isWindowsNt() && major == 5 && minor == 2; }
bool VersionRecord::isWindowsVista() const {
    return isWindowsNt() && major == 6 && minor == 0 && productType == WORKSTATION;
}
bool VersionRecord::isWindows2008() const {
    return isWindowsNt() && major == 6 && (minor == 0 || minor == 1) && productType != WORKSTATION;
}
bool VersionRecord::isWindows7() const { return isWindowsNt() && major == 6 && minor == 1 && productType == WORKSTATION; }
bool VersionRecord::isWindows8Or81() const { return isWindows8() || isWindows81(); }
bool VersionRecord::isWindows8() const { return isWindowsNt() && major == 6 && minor == 2 && productType == WORKSTATION; }
bool VersionRecord::isWindows81() const {
    return isWindowsNt() && major == 6 && minor == 3 && productType == WORKSTATION;
}

std::string VersionRecord::name() const {
    // Entries are tried in order and the first that holds names the record, so the 5.2 workstation
    // on AMD64 reads as XP.
    static const struct {
        bool (VersionRecord::*test)() const;
        const char* name;
    } NAMES[] = {
        {&VersionRecord::isWindows95, "Windows 95"},      {&VersionRecord::isWindows98, "Windows 98"},
        {&VersionRecord::isWindowsMe, "Windows ME"},      {&VersionRecord::isWindowsNt3, "Windows NT 3"},
        {&VersionRecord::isWindowsNt4, "Windows NT 4"},   {&VersionRecord::isWindows2000, "Windows 2000"},
        {&VersionRecord::isWindowsXp, "Windows XP"},      {&VersionRecord::isWindows2003, "Windows 2003"},
        {&VersionRecord::isWindowsVista, "Windows Vista"}, {&VersionRecord::isWindows2008, "Windows 2008"},
        {&VersionRecord::isWindows7, "Windows 7"},        {&VersionRecord::isWindows8, "Windows 8.0"},
        {&VersionRecord::isWindows81, "Windows 8.1"},
    };
    for (const auto& entry : NAMES) {
        if ((this->*entry.test)()) return entry.name;
    }
    // A record of neither family is named from uname as sysname and release, e.g. "Linux
    // 5.15.0-91-generic".
    if (platform != PLATFORM_WINDOWS && platform != PLATFORM_NT) return systemName + " " + release;
    util::FixedStream<128> text;
    // A family member that no test names gets its numbers, e.g. NT 6.4 becomes "Windows NT 6.4".
    text << "Windows " << (isWindowsNt() ? "NT " : "") << major << "." << minor;
    return text.c_str();
}

// Only AMD64 and IA64 count; architectureOf gives 0 for everything else, which reads as 32-bit.
bool VersionRecord::is64Bit() const {
    return architecture == ARCHITECTURE_AMD64 || architecture == ARCHITECTURE_IA64;
}

VersionRecord queryVersion() {
    struct utsname system{};
    // A failed uname throws with its errno.
    if (::uname(&system) != 0) {
        const int error = errno;
        platform::errorresources::throwSystemError<CouldNotGetWindowsVersion>("Couldn't get the windows version.\n",
                                                                             error);
    }
    VersionRecord record;
    record.systemName = system.sysname;
    record.release = system.release;
    const char* release = system.release;
    record.major = nextNumber(release);
    record.minor = nextNumber(release);
    // The build is the third number, 0 when the release has none.
    record.build = nextNumber(release);
    // The machine the kernel runs on, also for a 32-bit program.
    record.architecture = architectureOf(system.machine);
    return record;
}

bool OsInfoImpl::isWindows95() { return queryVersion().isWindows95(); }
bool OsInfoImpl::isWindows98() { return queryVersion().isWindows98(); }
bool OsInfoImpl::isWindowsMe() { return queryVersion().isWindowsMe(); }
bool OsInfoImpl::isWindowsNt() { return queryVersion().isWindowsNt(); }
bool OsInfoImpl::isWindowsNt3() { return queryVersion().isWindowsNt3(); }
bool OsInfoImpl::isWindowsNt4() { return queryVersion().isWindowsNt4(); }
bool OsInfoImpl::isWindowsNt5() { return queryVersion().isWindowsNt5(); }
bool OsInfoImpl::isWindows2000() { return queryVersion().isWindows2000(); }
bool OsInfoImpl::isWindowsXp() { return queryVersion().isWindowsXp(); }
bool OsInfoImpl::isWindows2003() { return queryVersion().isWindows2003(); }
bool OsInfoImpl::isWindowsVista() { return queryVersion().isWindowsVista(); }
bool OsInfoImpl::isWindows2008() { return queryVersion().isWindows2008(); }
bool OsInfoImpl::isWindows7() { return queryVersion().isWindows7(); }
bool OsInfoImpl::isWindows8Or81() { return queryVersion().isWindows8Or81(); }
bool OsInfoImpl::isWindows8() { return queryVersion().isWindows8(); }
bool OsInfoImpl::isWindows81() { return queryVersion().isWindows81(); }
std::string OsInfoImpl::getName() { return queryVersion().name(); }
bool OsInfoImpl::is64Bit() { return queryVersion().is64Bit(); }
// Asks the system again through is64Bit, so this is one fresh query too.
bool OsInfoImpl::is32Bit() { return !is64Bit(); }

// Copies the record's service-pack fields, which queryVersion does not set.
void OsInfoImpl::getServicePack(uint16_t& major, uint16_t& minor) {
    const VersionRecord record = queryVersion();
    major = record.servicePackMajor;
    minor = record.servicePackMinor;
}

std::string OsInfoImpl::getServicePackName() { return queryVersion().servicePackName; }
uint32_t OsInfoImpl::getMajorVersion() { return queryVersion().major; }
uint32_t OsInfoImpl::getMinorVersion() { return queryVersion().minor; }
// Always false, with no query.
bool OsInfoImpl::isStarterEdition() { return false; }
uint32_t OsInfoImpl::getBuildNumber() { return queryVersion().build; }

}  // namespace info
}  // namespace windows
