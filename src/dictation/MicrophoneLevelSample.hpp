#pragma once

#include "base/Clock.hpp"

namespace quorlane {

// What the level meter shows for one reading.
struct MicrophoneLevelSample {
    float normalizedLevel = 0;  // smoothed, 0 to 1
    float normalizedPeak = 0;   // held peak, 0 to 1, never below the level
    float decibels = -60;       // this reading in dBFS, not below -60
    MonotonicTime observedAt{};
    MonotonicTime recordingStartedAt{};

    bool operator==(const MicrophoneLevelSample&) const = default;
};

}  // namespace quorlane
