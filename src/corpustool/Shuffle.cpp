/*
 * Provides the process-wide document generator and unbiased bounded draws from it.
 */
#include "corpustool/Shuffle.h"

namespace borvane {
namespace classifier {

std::mt19937& documentShuffleGenerator() {
    static std::mt19937 generator;
    return generator;
}

uint32_t uniformBelow(std::mt19937& generator, uint32_t range) {
    ASSERT(range > 0);
    const uint64_t span = uint64_t(1) << 32;
    // Range 3 gives limit 2^32-1: only the output 2^32-1 is redrawn, so each residue is equally
    // likely.
    const uint64_t limit = span - span % range;
    uint64_t value;
    do {
        value = static_cast<uint32_t>(generator());
    } while (value >= limit);
    return static_cast<uint32_t>(value % range);
}

}  // namespace classifier
}  // namespace borvane
