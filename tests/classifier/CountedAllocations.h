#pragma once

#include <cstdint>

// The global operator new and delete of the allocation tests' binary,
// replaced (CountedAllocations.cpp): every block is counted while it lives,
// and a failure can be injected after a set number of allocations. The
// replacement takes over every allocation of the process, so these tests
// have a binary of their own (see CMakeLists.txt).
namespace allocationtest {

// From now on the allocation after count more fails with std::bad_alloc;
// -1: none fails (the start).
void failAfter(long count);

// The bytes of the blocks that live now, as the allocator takes them.
uint64_t liveBytes();
// The most bytes that lived at once since the last startPeak().
uint64_t peakBytes();
void startPeak();

}  // namespace allocationtest
