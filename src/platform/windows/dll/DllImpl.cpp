#include "platform/windows/dll/DllImpl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "foundation/debug/assertion.h"
#include "foundation/io/FileDescriptor.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"
#include "platform/windows/dll/DllException.h"

namespace windows {
namespace dll {
namespace {

using platform::errorresources::throwSystemError;

// The loader reports failures as text only. The error numbers that the
// messages carry: a file that is not a library of this processor, an export
// that is missing, a handle that cannot be closed.
constexpr int BAD_FORMAT = ENOEXEC;
constexpr int NO_SUCH_EXPORT = ENOSYS;
constexpr int CANNOT_RELEASE = EINVAL;

#if defined(__x86_64__)
constexpr unsigned char THIS_CLASS = ELFCLASS64;
constexpr uint16_t THIS_MACHINE = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned char THIS_CLASS = ELFCLASS32;
constexpr uint16_t THIS_MACHINE = EM_386;
#else
#error "Which libraries this processor loads is not known."
#endif

bool isLibraryOfThisProcessor(const ElfW(Ehdr) & header) {
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == THIS_CLASS &&
           header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_type == ET_DYN && header.e_machine == THIS_MACHINE;
}

// Why a library could not be loaded, as an error number. A bare name is
// looked up on the library path, where nothing loadable of that name was
// found. A path is examined: BAD_FORMAT for a file that is no library of this
// processor; the error of opening or reading it; or, for a library of this
// processor, a library it needs that is missing or lacks a symbol.
int loadFailure(const std::string& filename) {
    if (filename.find('/') == std::string::npos) return ENOENT;
    io::FileDescriptor file(::open(filename.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return errno;
    ElfW(Ehdr) header{};
    std::size_t size = 0;
    while (size < sizeof header) {
        const ssize_t got = ::read(file.get(), reinterpret_cast<char*>(&header) + size, sizeof header - size);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        size += static_cast<std::size_t>(got);
    }
    if (size < sizeof header || !isLibraryOfThisProcessor(header)) return BAD_FORMAT;
    return ELIBACC;
}

}  // namespace

DllImpl::DllImpl(const std::string& filename)
    : _filename(filename), _module(::dlopen(filename.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    ASSERT(_filename != "");
    if (_module) return;
    ::dlerror();  // the loader's own text is not kept
    const int error = loadFailure(_filename);
    if (error == BAD_FORMAT) {
        throwSystemError<BadDllFormatException>(
            "The specified file (" + _filename + ") is not a is not a valid Win32 application.\n", error);
    }
    throwSystemError<DllExceptionImpl>("Couldn't load the dll: " + _filename + ".\n", error);
}

DllImpl::~DllImpl() {
    if (_module) {
        const int result = ::dlclose(_module);
        ASSERT_AS(result == 0, "false", nullptr);
    }
}

void* DllImpl::tryGetProc(const std::string& procname) {
    ASSERT(_module != 0);
    ASSERT(procname != "");
    void* address = ::dlsym(_module, procname.c_str());
    if (!address) ::dlerror();
    return address;
}

void* DllImpl::getProc(const std::string& procname) {
    void* address = tryGetProc(procname);
    if (!address) {
        throwSystemError<ProcNotFoundException>(
            "Couldn't find the '" + procname + "' export in '" + _filename + "'\n", NO_SUCH_EXPORT);
    }
    return address;
}

void* DllImpl::getModule() {
    ASSERT(_module != 0);
    return _module;
}

void DllImpl::release() {
    ASSERT(_module);
    void* module = _module;
    _module = nullptr;
    if (::dlclose(module) != 0) {
        ::dlerror();
        util::FixedStream<4096> context;
        context << "Error releasing the '" << _filename.c_str() << "' library using FreeLibrary. Module: "
                << static_cast<const void*>(module) << ".\n";
        throwSystemError<ProcNotFoundException>(std::string_view(context.c_str(), context.size()), CANNOT_RELEASE);
    }
}

}  // namespace dll
}  // namespace windows
