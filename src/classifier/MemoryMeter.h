#pragma once

#include <algorithm>
#include <cstdint>

namespace borvane {
namespace classifier {

// Hears how much memory a piece of work takes while it grows, for a caller
// that holds that memory against a limit: the work asks for room before it
// takes it, and the caller refuses by throwing. A text's features
// (TextFeatures) tell their meter what they take as they are extracted.
// Implemented by the caller; called on the thread that does the work.
class MemoryMeter {
public:
    // From now on the work may take up to bytes in all. Throws
    // std::bad_alloc, or an exception derived from it, when there is no room
    // for that much: the work then stops, and nothing of it is kept. Throws
    // nothing when bytes is no more than the meter was told before.
    virtual void hold(uint64_t bytes) = 0;

protected:
    ~MemoryMeter() = default;
};

// The bytes a growing piece of work takes, counted as it takes and gives
// them, with room asked of a meter ahead of them in steps: an eighth of what
// is taken, or STEP bytes when that is more. So the meter hears of the work
// a few dozen times however large it grows, and is told at most an eighth
// and STEP more than the work takes. Without a meter it only counts. Used on
// one thread.
class MeteredBytes {
public:
    static constexpr uint64_t STEP = uint64_t(64) << 10;

    // meter: may be null. base: what the meter's figure holds beside the
    // work (it is told base and the work's bytes).
    MeteredBytes(MemoryMeter* meter, uint64_t base) : _meter(meter), _base(base) {}
    MeteredBytes(const MeteredBytes&) = delete;
    MeteredBytes& operator=(const MeteredBytes&) = delete;

    // Before bytes more are taken. Throws what the meter throws, counting
    // nothing, when it has no room for them.
    void take(uint64_t bytes) {
        const uint64_t needed = _used + bytes;
        if (needed > _granted) grant(needed);
        _used = needed;
    }
    // After bytes, taken while this counted, have been given back (what was
    // taken before it counted is not subtracted).
    void give(uint64_t bytes) noexcept { _used -= std::min(bytes, _used); }

    uint64_t used() const { return _used; }

    // Bytes taken while it lives.
    class Held {
    public:
        Held(MeteredBytes* metered, uint64_t bytes) : _metered(metered), _bytes(bytes) {
            if (_metered) _metered->take(_bytes);
        }
        ~Held() {
            if (_metered) _metered->give(_bytes);
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        MeteredBytes* _metered;
        uint64_t _bytes;
    };

private:
    void grant(uint64_t needed) {
        const uint64_t granted = needed + std::max(needed / 8, STEP);
        if (_meter) _meter->hold(_base + granted);
        _granted = granted;
    }

    MemoryMeter* _meter;
    uint64_t _base;
    uint64_t _used = 0;
    uint64_t _granted = 0;
};

}  // namespace classifier
}  // namespace borvane
