#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "foundation/debug/assertion.h"

namespace borvane {
namespace classifier {

// The generator that orders corpus documents: one per process, with the
// default seed, made on first use. Only the main thread may use it; every
// run of the program therefore draws the same sequence, and a corpus read
// later in a run continues it.
std::mt19937& documentShuffleGenerator();

// A uniform number in [0, range) from the generator's 32-bit outputs, by
// rejection, so the result is the same with every standard library.
uint32_t uniformBelow(std::mt19937& generator, uint32_t range);

// Fisher-Yates: for i from n-1 down to 1 swap item i with a uniform item
// of [0, i].
template <class T>
void shuffleItems(std::vector<T>& items, std::mt19937& generator) {
    ASSERT_DESC(items.size() <= 0xFFFFFFFFull, "Too many items to shuffle.");
    for (std::size_t i = items.size(); i > 1; --i) {
        std::size_t j = uniformBelow(generator, static_cast<uint32_t>(i));
        if (j != i - 1) std::swap(items[i - 1], items[j]);
    }
}

}  // namespace classifier
}  // namespace borvane
