#include "dictation/AdaptiveMicStartDelay.hpp"

#include <algorithm>
#include <chrono>

#include "base/Clock.hpp"

namespace quorlane {

double AdaptiveMicStartDelay::multiplier(WallTime now) const {
    if (!lastUse) return ceiling;
    const double elapsed = secondsBetween(*lastUse, now);
    // A success that lies in the future (the wall clock was set back) still counts as recent.
    if (elapsed <= relaxAfter) return learned;
    if (elapsed >= relaxAfter + relaxWindow) return ceiling;
    return learned + (elapsed - relaxAfter) / relaxWindow * (ceiling - learned);
}

void AdaptiveMicStartDelay::recordSuccess(WallTime now) {
    learned = std::max(multiplier(now) * shrink, floor);
    lastUse = now;
}

}  // namespace quorlane
