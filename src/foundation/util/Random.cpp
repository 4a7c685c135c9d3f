/*
 * Keeps each thread's generator state in a thread_local seed, which crtSrand overwrites.
 */
#include "foundation/util/Random.h"

namespace util {
namespace {
thread_local uint32_t t_seed = 1;
}

int crtRand() {
    t_seed = t_seed * 214013u + 2531011u;
    return static_cast<int>((t_seed >> 16) & 0x7FFF);
}

void crtSrand(uint32_t seed) { t_seed = seed; }

}  // namespace util
