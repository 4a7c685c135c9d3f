/*
 * Thin wrappers that tune glibc's allocator: trimming freed memory and setting its mallopt limits.
 */
#include "foundation/platform/memory/FreedMemory.h"

#include <malloc.h>

namespace platform {
namespace memory {

void returnFreedMemory() { ::malloc_trim(0); }

void keepLargeBlocksApart() {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(LARGE_BLOCK));
}

// A fast-bin limit of 0 keeps no freed block on the quick lists.
void mergeFreedBlocksAtOnce() { ::mallopt(M_MXFAST, 0); }

}  // namespace memory
}  // namespace platform
