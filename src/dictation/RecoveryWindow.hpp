#pragma once

#include <chrono>

#include "base/Clock.hpp"

namespace quorlane {

// How long a recovery buffer keeps its entry: the requested seconds limited to 0...300, a
// negative or not-a-number request counting as 0 (keep nothing).
struct RecoveryWindow {
    static constexpr double maximumSeconds = 300;

    static double clampedSeconds(double requested) {
        if (!(requested > 0)) return 0;
        return requested < maximumSeconds ? requested : maximumSeconds;
    }
    static WallTime expiry(WallTime now, double clampedSeconds) {
        return now + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(clampedSeconds));
    }
};

}  // namespace quorlane
