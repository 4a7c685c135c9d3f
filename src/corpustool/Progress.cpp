#include "corpustool/Progress.h"

#include <chrono>
#include <ostream>

namespace borvane {
namespace classifier {

PercentProgress::PercentProgress(std::ostream& out, uint64_t expected, uint32_t step)
    : _out(out), _expected(expected), _step(step) {}

void PercentProgress::show(uint64_t done) {
    if (_expected == 0) return;
    uint64_t percent = _step * ((done * 100 / _expected) / _step);
    if (_shown && percent == _last) return;
    _shown = true;
    _last = percent;
    _out << percent << "% " << std::flush;
}

uint32_t tickCount() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace classifier
}  // namespace borvane
