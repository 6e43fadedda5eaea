#pragma once

#include <optional>

#include "base/Clock.hpp"

namespace quorlane {

// Learns how far a protected microphone start must be stretched. Starts at the ceiling, shrinks a
// little after each protected start that produced a transcript, holds for a while, then climbs
// back to the ceiling: a headset that copes with a short delay now may not after a long pause.
// Kept in memory by its owner for its lifetime; every operation takes the current time.
struct AdaptiveMicStartDelay {
    static constexpr double ceiling = 3.0;
    static constexpr double floor = 1.1;
    static constexpr double shrink = 0.95;
    static constexpr double relaxAfter = 120;   // seconds the learned value holds after a success
    static constexpr double relaxWindow = 1200;  // seconds over which it then climbs back

    double learned = ceiling;
    std::optional<WallTime> lastUse;  // the last success

    double multiplier(WallTime now) const;
    // A protected start ended in a non-empty transcript.
    void recordSuccess(WallTime now);

    bool operator==(const AdaptiveMicStartDelay&) const = default;
};

}  // namespace quorlane
