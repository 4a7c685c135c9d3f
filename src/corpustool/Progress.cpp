/*
 * Turns a done count into whole-step percent figures for the console, and passes the two clock
 * readings through from the utility layer.
 */
#include "corpustool/Progress.h"

#include <ostream>

#include "foundation/util/DateAndTime.h"

namespace borvane {
namespace classifier {

PercentProgress::PercentProgress(std::ostream& out, uint64_t expected, uint32_t step)
    : _out(out), _expected(expected), _step(step) {}

void PercentProgress::show(uint64_t done) {
    if (_expected == 0) return;
    // With expected 200, step 10 and done 57, this gives 5700/200 = 28, which is floored to 20.
    uint64_t percent = _step * ((done * 100 / _expected) / _step);
    if (_shown && percent == _last) return;
    _shown = true;
    _last = percent;
    _out << percent << "% " << std::flush;
}

uint32_t tickCount() { return util::tickCount(); }

double threadCpuMilliseconds() { return util::threadCpuMilliseconds(); }

}  // namespace classifier
}  // namespace borvane
