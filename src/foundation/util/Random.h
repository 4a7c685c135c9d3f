#pragma once

#include <cstdint>

namespace util {

// The runtime's classic pseudo-random sequence, one generator per thread:
// s = s * 214013 + 2531011, result (s >> 16) & 0x7FFF; every thread starts
// with the seed 1.
int crtRand();
void crtSrand(uint32_t seed);

constexpr int CRT_RAND_MAX = 0x7FFF;

}  // namespace util
