// Preloaded (LD_PRELOAD) into the server by the folder replacement tests:
// holds one rename or removal of one file, or the making of its written
// copy, in the middle of the server's write, so that the test can replace
// the folder at that very moment.
//
// QUARVEL_GATE_NAME names the file (its last path component) and
// QUARVEL_GATE_FOLDER a folder of the test's. While the file "arm" stands in
// that folder, the next rename (rename, renameat, renameat2) that takes the
// file as its source or its target, or the next removal of it (unlink,
// unlinkat), renames "arm" to "held" and waits until the file "go" stands
// there (for at most two minutes, so that a test that fails never leaves a
// server waiting), and only then makes its change. While the file
// "arm-copy" stands there, the next creation (open, openat with O_CREAT) of
// a file whose name is the temporary prefix ".~save-" and the gated name
// (the written copy of a save of the file) does the same with "arm-copy".
// While the file "fail" stands there, every removal of a file of such a name
// (a save's written copy, or the file that a removal hid) and every rename
// whose source is one fails with EIO, as on a disk that fails.
// Every other call goes to the system at once. The changes are made by
// system calls, whichever of the calls above the server made, so the library
// serves every version of the server.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const char* lastComponent(const char* path) {
    if (!path) return "";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool isGated(const char* path) {
    const char* name = std::getenv("QUARVEL_GATE_NAME");
    return name && *name && std::strcmp(lastComponent(path), name) == 0;
}

long renameBySystem(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    return ::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags);
}

// Whether path names a written copy of the gated file.
bool isGatedCopy(const char* path) {
    const char* name = std::getenv("QUARVEL_GATE_NAME");
    if (!name || !*name) return false;
    const std::string prefix = std::string(".~save-") + name + ".";
    return std::strncmp(lastComponent(path), prefix.c_str(), prefix.size()) == 0;
}

// Holds the caller while the gate armed by the file armName is taken;
// errno is kept.
void holdAt(const char* armName) {
    const char* folder = std::getenv("QUARVEL_GATE_FOLDER");
    if (!folder) return;
    const int saved = errno;
    const std::string arm = std::string(folder) + "/" + armName;
    const std::string held = std::string(folder) + "/held";
    const std::string go = std::string(folder) + "/go";
    // Only one call takes the armed gate.
    if (renameBySystem(AT_FDCWD, arm.c_str(), AT_FDCWD, held.c_str(), 0) == 0) {
        struct stat info;
        const timespec pause{0, 1000000};
        for (int waited = 0; waited < 120000 && ::stat(go.c_str(), &info) != 0; ++waited) ::nanosleep(&pause, nullptr);
    }
    errno = saved;
}

// Holds the caller when one of paths is the gated file and the gate is
// armed; errno is kept.
void passGate(const char* first, const char* second) {
    if (isGated(first) || isGated(second)) holdAt("arm");
}

// Whether a change whose source is path fails: it is a temporary file of the
// gated file, and "fail" stands in the test's folder. errno is kept.
bool failsAt(const char* path) {
    const char* folder = std::getenv("QUARVEL_GATE_FOLDER");
    if (!folder || !isGatedCopy(path)) return false;
    const int saved = errno;
    struct stat info;
    const bool failing = ::stat((std::string(folder) + "/fail").c_str(), &info) == 0;
    errno = saved;
    return failing;
}

// The result of a call that failed as a disk fails.
int failed() {
    errno = EIO;
    return -1;
}

int result(long value) { return static_cast<int>(value); }

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    if (failsAt(from)) return failed();
    passGate(from, to);
    return result(renameBySystem(AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    if (failsAt(from)) return failed();
    passGate(from, to);
    return result(renameBySystem(fromFolder, from, toFolder, to, 0));
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    if (failsAt(from)) return failed();
    passGate(from, to);
    return result(renameBySystem(fromFolder, from, toFolder, to, flags));
}

// The creations of a file in a folder. The header declares openat, and in
// some builds makes it an inline function or a name for openat64: the
// library's own take the symbols' names by assembler labels, so that every
// build of the server finds them, whichever name its calls use.
static int createIn(int folder, const char* path, int flags, va_list arguments) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) mode = va_arg(arguments, mode_t);
    if ((flags & O_CREAT) && isGatedCopy(path)) holdAt("arm-copy");
    return result(::syscall(SYS_openat, folder, path, flags, mode));
}

extern "C" int gateOpenat(int folder, const char* path, int flags, ...) __asm__("openat");
extern "C" int gateOpenat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int opened = createIn(folder, path, flags, arguments);
    va_end(arguments);
    return opened;
}

extern "C" int gateOpenat64(int folder, const char* path, int flags, ...) __asm__("openat64");
extern "C" int gateOpenat64(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int opened = createIn(folder, path, flags | O_LARGEFILE, arguments);
    va_end(arguments);
    return opened;
}

extern "C" int unlink(const char* path) {
    if (failsAt(path)) return failed();
    passGate(path, nullptr);
    return result(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int unlinkat(int folder, const char* path, int flags) {
    if (failsAt(path)) return failed();
    passGate(path, nullptr);
    return result(::syscall(SYS_unlinkat, folder, path, flags));
}
