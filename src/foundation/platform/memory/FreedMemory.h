#pragma once

namespace platform {
namespace memory {

// Gives the memory that the program has freed back to the system
// (malloc_trim), so that the system's figure of available memory shows it at
// once. Freed memory otherwise stays with the allocator, in the arenas of the
// threads that freed it. Safe from any thread; may take a while on a large
// heap.
void returnFreedMemory();

// From now on, blocks of LARGE_BLOCK bytes and more are mapped apart from
// the heap, so that each goes back to the system when it is freed, and
// freed memory at the top of a heap goes back once it passes LARGE_BLOCK.
// The allocator otherwise raises both limits after every large block it
// frees, up to 32 MB and 64 MB, and then keeps that much of every thread's
// heap for itself: after a burst of large requests, many times what an idle
// program needs. For a program's start, before its threads.
void keepLargeBlocksApart();
constexpr unsigned long LARGE_BLOCK = 1ul << 20;

// From now on, a small block that is freed is merged with the free blocks
// beside it at once, rather than kept on the allocator's quick lists until
// it next tidies up. Otherwise a thread's heap whose last blocks freed were
// small ones (a parsed document's nodes, a text's features) keeps all the
// free memory at its top, which the trim of returnFreedMemory does not reach
// in the heaps of threads other than the first: after a burst of large
// requests, hundreds of megabytes that no request uses. Merged at once, the
// top of every heap goes back as soon as it passes LARGE_BLOCK (the
// per-thread caches of the last few blocks of each size stay). For a
// program's start, before its threads.
void mergeFreedBlocksAtOnce();

}  // namespace memory
}  // namespace platform
