/*
 * Replaces the C library's allocation functions. Each one first calls the calling thread's watch
 * with the current live byte count, then hands the work to the matching __libc_ function and adds
 * or subtracts the block's size in a process-wide atomic total. A block's size is its
 * malloc_usable_size plus one size word, taken after it is made and before it is freed, so what is
 * added and what is later subtracted match. watchThisThread sets the watch and its context per
 * thread, and a flag stops allocations made by the watch itself from calling it again.
 */
#include "server/CountedHeap.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// The system allocator's own entry points, which the functions below hand
// the work to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

std::atomic<int64_t> g_live{0};
thread_local heaptest::Watch t_watch = nullptr;
thread_local void* t_context = nullptr;
thread_local bool t_watching = false;

int64_t blockBytes(void* block) {
    // A null block counts as zero, so a failed allocation leaves the total unchanged.
    return block ? static_cast<int64_t>(::malloc_usable_size(block) + sizeof(std::size_t)) : 0;
}

// Shows the heap as it stands, before the call that is about to change it.
void look() {
    // Without t_watching, a watch that allocates would call itself again without end.
    if (!t_watch || t_watching) return;
    t_watching = true;
    t_watch(g_live.load(std::memory_order_relaxed), t_context);
    t_watching = false;
}

void* counted(void* block) {
    g_live.fetch_add(blockBytes(block), std::memory_order_relaxed);
    return block;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    look();
    return counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    look();
    return counted(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) {
    look();
    // Measured before the call, because afterwards the block may already be freed or moved.
    const int64_t before = blockBytes(block);
    void* moved = __libc_realloc(block, size);
    // A failed realloc leaves the block as it was; one of size 0 frees it.
    if (moved || (block && size == 0)) g_live.fetch_sub(before, std::memory_order_relaxed);
    return counted(moved);
}

void free(void* block) {
    if (!block) return;
    look();
    g_live.fetch_sub(blockBytes(block), std::memory_order_relaxed);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
    look();
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    look();
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    // The alignment must be a power of two and a multiple of the pointer size. A refused alignment
    // returns before the watch runs and counts nothing.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    look();
    void* made = counted(__libc_memalign(alignment, size));
    if (!made) return ENOMEM;
    *block = made;
    return 0;
}

void* valloc(std::size_t size) {
    look();
    return counted(__libc_valloc(size));
}

void* pvalloc(std::size_t size) {
    look();
    return counted(__libc_pvalloc(size));
}

}  // extern "C"

namespace heaptest {

int64_t liveBytes() { return g_live.load(std::memory_order_relaxed); }

void watchThisThread(Watch watch, void* context) {
    t_context = context;
    t_watch = watch;
}

}  // namespace heaptest
