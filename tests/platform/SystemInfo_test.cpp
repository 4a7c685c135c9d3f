/*
 * Tests the Linux-backed parts of a Windows-style platform layer: parsing meminfo-style text into
 * available and total bytes, naming OS versions from a VersionRecord, the descriptor-owning
 * Handle, and loading shared libraries through DllImpl. Table-driven cases feed each parser or
 * namer, and each case is checked against exact figures, names or error texts. Misuse is checked
 * through captured assertions or death tests.
 */
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/platform/memory/MemoryStatusImpl.h"
#include "platform/windows/Handle.h"
#include "platform/windows/dll/DllException.h"
#include "platform/windows/dll/DllImpl.h"
#include "platform/windows/info/OsInfoImpl.h"
#include "support/CapturedAssertions.h"
#include "support/TempFolder.h"

namespace {

using platform::errorresources::systemErrorText;
using platform::memory::MemoryStatusRecord;
using windows::info::VersionRecord;

TEST(MemoryStatus, ParsesTheTwoFiguresOrRefusesTheText) {
    struct Case {
        const char* what;
        std::string text;
        bool parsed;
        uint64_t available;
        uint64_t total;
    };
    // 18014398509481983 is 2^54 − 1 kB, and times 1024 that is 2^64 − 1024, which still fits in
    // uint64_t; one more kB gives exactly 2^64 bytes, which does not fit, so that case is refused.
    const Case cases[] = {
        {"as the kernel writes it",
         "MemTotal:       16318412 kB\nMemFree:         1203464 kB\nMemAvailable:    9856020 kB\nBuffers: 1 kB\n", true,
         9856020ull * 1024, 16318412ull * 1024},
        {"in another order, last line open", "MemAvailable: 2 kB\nMemTotal: 3 kB", true, 2048, 3072},
        {"the largest value that fits", "MemTotal: 18014398509481983 kB\nMemAvailable: 0 kB\n", true, 0,
         18014398509481983ull * 1024},
        {"too large for bytes", "MemTotal: 18014398509481984 kB\nMemAvailable: 1 kB\n", false, 0, 0},
        {"far too large", "MemTotal: 99999999999999999999999 kB\nMemAvailable: 1 kB\n", false, 0, 0},
        {"no available figure (old kernels)", "MemTotal: 3 kB\nMemFree: 2 kB\n", false, 0, 0},
        {"no total", "MemAvailable: 3 kB\n", false, 0, 0},
        {"no unit", "MemTotal: 3\nMemAvailable: 2 kB\n", false, 0, 0},
        {"no number", "MemTotal: kB\nMemAvailable: 2 kB\n", false, 0, 0},
        {"a longer key is another key", "MemTotalX: 3 kB\nMemAvailable: 2 kB\n", false, 0, 0},
        {"cut inside the unit", "MemAvailable: 2 kB\nMemTotal: 3 k", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record starts at 7 in both fields, so a refused text is checked to leave the record
        // unchanged rather than partly filled.
        MemoryStatusRecord record{7, 7};
        EXPECT_EQ(c.parsed, platform::memory::parseMemInfo(c.text.data(), c.text.size(), record));
        EXPECT_EQ(c.parsed ? c.available : 7, record.availablePhysical);
        EXPECT_EQ(c.parsed ? c.total : 7, record.totalPhysical);
    }
}

TEST(MemoryStatus, AvailableNeverExceedsTotal) {
    // Reads the live figures of this machine; only relations between them can be checked.
    const MemoryStatusRecord record = platform::memory::queryMemoryStatus();
    EXPECT_GT(record.totalPhysical, 0u);
    EXPECT_LE(record.availablePhysical, record.totalPhysical);
    platform::memory::MemoryStatusImpl status;
    EXPECT_EQ(record.totalPhysical, status.totalPhysical());
    EXPECT_LE(status.availablePhysical(), record.totalPhysical);
}

// Builds a record with only the fields the name table looks at. productType defaults to 1 and
// architecture defaults to 0.
VersionRecord windowsRecord(uint32_t platform, uint32_t major, uint32_t minor, uint8_t productType = 1,
                            uint16_t architecture = 0) {
    VersionRecord record;
    record.platform = platform;
    record.major = major;
    record.minor = minor;
    record.productType = productType;
    record.architecture = architecture;
    return record;
}

TEST(OsInfo, NameTable) {
    // Passed as productType to select the other name for the same version numbers, as in 6.0
    // giving Windows Vista or Windows 2008.
    const uint8_t SERVER = 3;
    struct Case {
        VersionRecord record;
        const char* name;
    };
    // PLATFORM_OTHER makes name() join systemName and release with a space instead of reading the
    // version numbers.
    VersionRecord linuxRecord = windowsRecord(VersionRecord::PLATFORM_OTHER, 6, 1);
    linuxRecord.systemName = "Linux";
    linuxRecord.release = "6.1.0-18-amd64";
    // Unknown numbers fall back to a numeric form; for example (1, 4, 50) gives "Windows 4.50" and
    // (2, 10, 0) gives "Windows NT 10.0". 5.2 on AMD64 with product type 1 is named XP rather than
    // 2003.
    const Case cases[] = {
        {windowsRecord(1, 4, 0), "Windows 95"},
        {windowsRecord(1, 4, 10), "Windows 98"},
        {windowsRecord(1, 4, 90), "Windows ME"},
        {windowsRecord(1, 4, 50), "Windows 4.50"},
        {windowsRecord(2, 3, 51), "Windows NT 3"},
        {windowsRecord(2, 4, 0), "Windows NT 4"},
        {windowsRecord(2, 5, 0), "Windows 2000"},
        {windowsRecord(2, 5, 1), "Windows XP"},
        {windowsRecord(2, 5, 2, 1, VersionRecord::ARCHITECTURE_AMD64), "Windows XP"},
        {windowsRecord(2, 5, 2, 1), "Windows 2003"},
        {windowsRecord(2, 5, 2, SERVER), "Windows 2003"},
        {windowsRecord(2, 6, 0), "Windows Vista"},
        {windowsRecord(2, 6, 0, SERVER), "Windows 2008"},
        {windowsRecord(2, 6, 1, SERVER), "Windows 2008"},
        {windowsRecord(2, 6, 1), "Windows 7"},
        {windowsRecord(2, 6, 2), "Windows 8.0"},
        {windowsRecord(2, 6, 3), "Windows 8.1"},
        {windowsRecord(2, 6, 2, SERVER), "Windows NT 6.2"},
        {windowsRecord(2, 10, 0), "Windows NT 10.0"},
        {linuxRecord, "Linux 6.1.0-18-amd64"},
    };
    for (const Case& c : cases) {
        // The version is streamed on failure, so the failing row can be identified.
        EXPECT_EQ(c.name, c.record.name()) << c.record.platform << " " << c.record.major << "." << c.record.minor;
    }
    EXPECT_TRUE(windowsRecord(2, 6, 2).isWindows8Or81());
    EXPECT_TRUE(windowsRecord(2, 5, 2).isWindowsNt5());
    EXPECT_FALSE(windowsRecord(1, 5, 0).isWindows2000());
}

TEST(OsInfo, ThisSystemIsNoWindows) {
    // The values from uname are the reference for what OsInfoImpl reports on this host.
    struct utsname system{};
    ASSERT_EQ(0, ::uname(&system));
    windows::info::OsInfoImpl info;
    windows::info::OsInfo& face = info;
    // On a non-Windows host each of these version predicates must be false.
    for (bool windows : {face.isWindows95(), face.isWindows98(), face.isWindowsMe(), face.isWindowsNt(),
                         face.isWindowsNt3(), face.isWindowsNt4(), face.isWindowsNt5(), face.isWindows2000(),
                         face.isWindowsXp(), face.isWindows2003(), face.isWindowsVista(), face.isWindows2008(),
                         face.isWindows7(), face.isWindows8Or81(), face.isWindows8(), face.isWindows81(),
                         face.isStarterEdition()}) {
        EXPECT_FALSE(windows);
    }
    EXPECT_EQ(std::string(system.sysname) + " " + system.release, face.getName());
    // strtoul stops at the first non-digit, so a release such as "6.1.0-18-amd64" gives a major
    // version of 6.
    EXPECT_EQ(std::strtoul(system.release, nullptr, 10), face.getMajorVersion());
    // The host counts as 64-bit only when the machine string is exactly x86_64.
    EXPECT_EQ(std::string(system.machine) == "x86_64", face.is64Bit());
    EXPECT_NE(face.is64Bit(), face.is32Bit());
    // Both start at 1 so the test sees getServicePack overwrite them. The sum of two uint16_t
    // values is 0 only when both are 0.
    uint16_t major = 1, minor = 1;
    face.getServicePack(major, minor);
    EXPECT_EQ(0u, major + minor);
    EXPECT_EQ("", face.getServicePackName());
}

// F_GETFD fails with -1 on a descriptor that is not open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// first owns ends[0] until its scope ends. second starts empty, shown as -1, takes ends[1] and
// closes it early.
TEST(Handle, OwnsOneDescriptorAndZeroIsOne) {
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    {
        windows::Handle first(ends[0]);
        windows::Handle second;
        EXPECT_EQ(-1, second.get());
        second.set(ends[1]);
        EXPECT_EQ(ends[1], second.get());
        second.close();
        EXPECT_EQ(-1, second.get());
        EXPECT_FALSE(isOpen(ends[1]));
        EXPECT_TRUE(isOpen(ends[0]));
    }
    EXPECT_FALSE(isOpen(ends[0]));

    // Descriptor 0 is duplicated first so standard input can be restored after a Handle shows that
    // it also owns and closes descriptor 0.
    const int input = ::dup(0);
    ASSERT_GE(input, 0);
    { windows::Handle standardInput(0); }
    EXPECT_FALSE(isOpen(0));
    ASSERT_EQ(0, ::dup2(input, 0));
    ::close(input);
}

TEST(Handle, MisuseIsAnAssertion) {
    // Assertion texts are collected rather than ending the test, so each misuse can be checked
    // afterwards.
    testsupport::CapturedAssertions captured;
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    {
        windows::Handle handle(ends[0]);
        handle.set(ends[1]);  // the slot is taken: reported, then replaced
        EXPECT_TRUE(captured.anyMentions("_handle == INVALID_HANDLE_VALUE || _handle == 0"));
        ::close(ends[1]);  // closed behind the owner's back
    }
    // ends[1] was already closed, so the owner's own close at scope end fails and reports its
    // return value.
    EXPECT_TRUE(captured.anyMentions("closeRet"));
}

#if defined(__x86_64__)
// A libm of the other word width, which the loader must refuse as a bad format.
const char OTHER_WIDTH_LIBRARY[] = "/lib/i386-linux-gnu/libm.so.6";
#else
const char OTHER_WIDTH_LIBRARY[] = "/lib/x86_64-linux-gnu/libm.so.6";
#endif

TEST(Dll, LoadsALibraryAndFindsItsExports) {
    // A bare file name is found through the library search path.
    windows::dll::DllImpl library("libm.so.6");
    EXPECT_NE(nullptr, library.getModule());
    auto cosine = reinterpret_cast<double (*)(double)>(library.getProc("cos"));
    ASSERT_NE(nullptr, cosine);
    // cos(0) is exactly 1.0, so an exact comparison holds.
    EXPECT_EQ(1.0, cosine(0.0));
    EXPECT_EQ(nullptr, library.tryGetProc("NoSuchExport"));
    try {
        library.getProc("NoSuchExport");
        ADD_FAILURE() << "no exception";
    } catch (const windows::dll::ProcNotFoundException& e) {
        // The message ends with the system text for ENOSYS.
        EXPECT_EQ("Couldn't find the 'NoSuchExport' export in 'libm.so.6'\n" + systemErrorText(ENOSYS), e.what());
    }
    library.release();
}

TEST(Dll, LoadFailuresTellABadFormatFromAMissingLibrary) {
    testsupport::TempFolder folder;
    std::ofstream(folder / "text.so") << "not a library\n";
    // Only the four-byte ELF magic, so the header is cut short.
    std::ofstream(folder / "short.so") << "\x7f" "ELF";
    enum Kind { BAD_FORMAT, NOT_LOADED };
    struct Case {
        std::string name;
        Kind kind;
        int error;
    };
    std::vector<Case> cases = {
        {folder / "text.so", BAD_FORMAT, ENOEXEC},
        {folder / "short.so", BAD_FORMAT, ENOEXEC},
        {folder / "missing.so", NOT_LOADED, ENOENT},
        {folder.path(), NOT_LOADED, EISDIR},
        {"libquarvelnosuchlibrary.so", NOT_LOADED, ENOENT},
    };
    // Added only where the other-width library exists and can be read.
    if (::access(OTHER_WIDTH_LIBRARY, R_OK) == 0) cases.push_back({OTHER_WIDTH_LIBRARY, BAD_FORMAT, ENOEXEC});
    // Each name must throw: a bad format must map to BadDllFormatException, and anything else to
    // DllExceptionImpl, each with the errno text listed for the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            windows::dll::DllImpl library(c.name);
            ADD_FAILURE() << "loaded";
        } catch (const windows::dll::BadDllFormatException& e) {
            EXPECT_EQ(BAD_FORMAT, c.kind);
            EXPECT_EQ("The specified file (" + c.name + ") is not a is not a valid Win32 application.\n" +
                          systemErrorText(static_cast<uint32_t>(c.error)),
                      e.what());
        } catch (const windows::dll::DllExceptionImpl& e) {
            EXPECT_EQ(NOT_LOADED, c.kind);
            EXPECT_EQ("Couldn't load the dll: " + c.name + ".\n" + systemErrorText(static_cast<uint32_t>(c.error)),
                      e.what());
        }
    }
}

TEST(DllDeathTest, MisuseIsAnAssertion) {
    // The threadsafe style runs each death statement in a fresh copy of the test binary, which is
    // needed because other tests may have left threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platformtest::WorkingFolder folder;
    // An empty file name is refused before any load is tried.
    EXPECT_ASSERTION(windows::dll::DllImpl(""), "Message: _filename != \"\"\n");
    EXPECT_ASSERTION(
        {
            windows::dll::DllImpl library("libm.so.6");
            library.tryGetProc("");
        },
        "Message: procname != \"\"\n");
    // A second release finds no module left to free.
    EXPECT_ASSERTION(
        {
            windows::dll::DllImpl library("libm.so.6");
            library.release();
            library.release();
        },
        "Message: _module\n");
    // After release, getModule asserts that a module is still held.
    EXPECT_ASSERTION(
        {
            windows::dll::DllImpl library("libm.so.6");
            library.release();
            library.getModule();
        },
        "Message: _module != 0\n");
}

}  // namespace
