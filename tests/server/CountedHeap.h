#pragma once

#include <cstdint>

// The C library's allocation functions of the heap tests' binary, replaced
// (CountedHeap.cpp) by ones that hand the work to the system's allocator and
// count every block while it lives: every heap byte of the process, those of
// operator new and of the XML parser alike. The replacement takes over every
// allocation of the process, and the sanitizers bring allocators of their
// own, so these tests have a binary of their own, built outside the
// sanitizer trees.
namespace heaptest {

// The bytes of the blocks that live now, as the allocator takes them (a
// size word beside each block's usable bytes).
int64_t liveBytes();

// While set (not null), watch(liveBytes(), context) runs at every call of
// the calling thread to the allocation functions, with the heap as it stands
// before the call changes it (so what a caller counts right after a block is
// made or before one is freed counts), outside any call that watch makes
// itself.
using Watch = void (*)(int64_t live, void* context);
void watchThisThread(Watch watch, void* context);

}  // namespace heaptest
