#pragma once

namespace platform {
namespace memory {

// Gives the memory that the program has freed back to the system
// (malloc_trim), so that the system's figure of available memory shows it at
// once. Freed memory otherwise stays with the allocator, in the arenas of the
// threads that freed it. Safe from any thread; may take a while on a large
// heap.
void returnFreedMemory();

}  // namespace memory
}  // namespace platform
