#pragma once

#include <cstdint>
#include <iosfwd>

namespace borvane {
namespace classifier {

// The tool's progress figures: percent of an expected count in whole steps,
// written as "N% " (and flushed) whenever the figure changes. With nothing
// expected there is no figure, so nothing is written.
class PercentProgress {
public:
    PercentProgress(std::ostream& out, uint64_t expected, uint32_t step);

    void show(uint64_t done);

private:
    std::ostream& _out;
    uint64_t _expected;
    uint32_t _step;
    bool _shown = false;
    uint64_t _last = 0;
};

// The platform's millisecond tick count (monotonic, wraps at 2^32).
uint32_t tickCount();
// The processor time of the calling thread in milliseconds, which stands
// still while the thread waits for a core.
double threadCpuMilliseconds();

}  // namespace classifier
}  // namespace borvane
