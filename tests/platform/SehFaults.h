#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

// Functions that really fault, for the tests of structured exceptions. They
// keep external linkage so that a dump can name them, and they are kept away
// from the sanitizers' checks, so that the fault itself reaches the handler.
// noipa keeps the compiler from making private copies of them.
#if defined(__clang__)
#define SEH_FAULT __attribute__((noinline, optnone, no_sanitize("address", "undefined")))
#else
#define SEH_FAULT __attribute__((noipa, no_sanitize("address", "undefined")))
#endif

namespace sehfaults {

SEH_FAULT inline int readNull() {
    volatile int* volatile pointer = nullptr;
    return *pointer;
}

SEH_FAULT inline int divideByZero() {
    volatile int dividend = 1;
    volatile int divisor = 0;
    volatile int quotient = dividend / divisor;
    return quotient;
}

inline volatile int recursionLimit = INT_MAX;

// Uses up the thread's stack.
SEH_FAULT inline int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= recursionLimit) return frame[0];
    return recurse(depth + 1) + frame[0];
}

SEH_FAULT inline void illegalInstruction() { __asm__ volatile("ud2"); }

SEH_FAULT inline void breakpoint() { __asm__ volatile("int3"); }

// Reads a page of a mapped file that has no such page.
SEH_FAULT inline int readPastMappedFile() {
    char name[] = "/tmp/quarvel-seh-XXXXXX";
    const int file = ::mkstemp(name);
    if (file < 0) std::abort();
    ::unlink(name);
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, file, 0);
    ::close(file);
    if (page == MAP_FAILED) std::abort();
    return *static_cast<volatile const char*>(page);
}

}  // namespace sehfaults
