// Preloaded (LD_PRELOAD) into the server by the request process tests: every
// allocation of QUARVEL_PARSER_ALLOCATION_LIMIT bytes or more that libxml2
// asks for while it works fails, as it does when memory runs short while a
// large request is parsed or validated; every other allocation is served as
// usual. Whether libxml2 asks is told by the calling thread's stack, looked at
// only for allocations of that size.

#include <dlfcn.h>
#include <execinfo.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

// Initial-exec: reaching the variable allocates nothing.
__thread bool t_looking __attribute__((tls_model("initial-exec"))) = false;

std::size_t limit() {
    static const std::size_t value = [] {
        const char* setting = std::getenv("QUARVEL_PARSER_ALLOCATION_LIMIT");
        return setting ? static_cast<std::size_t>(std::strtoull(setting, nullptr, 10)) : SIZE_MAX;
    }();
    return value;
}

// Whether libxml2 is on the calling thread's stack.
bool parserAsks() {
    // backtrace and dladdr may allocate themselves (small blocks).
    if (t_looking) return false;
    t_looking = true;
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    bool parser = false;
    for (int i = 0; i < count && !parser; ++i) {
        Dl_info info;
        parser = ::dladdr(frames[i], &info) && info.dli_fname && std::strstr(info.dli_fname, "libxml2");
    }
    t_looking = false;
    return parser;
}

bool refused(std::size_t size) {
    if (size < limit() || !parserAsks()) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return refused(size) ? nullptr : __libc_malloc(size); }

void* realloc(void* block, std::size_t size) { return refused(size) ? nullptr : __libc_realloc(block, size); }

}  // extern "C"
