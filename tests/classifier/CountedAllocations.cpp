/*
 * Replaces the global allocation operators so every block goes through allocate and release, which
 * keep a running total of live bytes and its high-water mark. They can also throw std::bad_alloc
 * once a countdown of allocations runs out; the allocationtest functions set that countdown and
 * read or reset the totals.
 */
#include "classifier/CountedAllocations.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocationsLeft{-1};
std::atomic<uint64_t> g_live{0};
std::atomic<uint64_t> g_peak{0};

// The block's bytes as the allocator takes them: its usable bytes and the
// size word before them.
uint64_t blockBytes(void* p) { return ::malloc_usable_size(p) + sizeof(std::size_t); }

void* allocate(std::size_t size) {
    const long left = g_allocationsLeft.load();
    if (left >= 0) {
        // Example: failAfter(2) lets two allocations pass and the third throws; the counter then
        // stays at 0, so every later one throws until failAfter(-1).
        if (left == 0) throw std::bad_alloc();
        g_allocationsLeft.store(left - 1);
    }
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const uint64_t live = g_live += blockBytes(p);
    uint64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    g_live -= blockBytes(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace allocationtest {

void failAfter(long count) { g_allocationsLeft.store(count); }
uint64_t liveBytes() { return g_live.load(); }
uint64_t peakBytes() { return g_peak.load(); }
// Restarts the high-water mark from the current total, so peakBytes then measures growth from
// here.
void startPeak() { g_peak.store(g_live.load()); }

}  // namespace allocationtest
