#pragma once

#include "base/Clock.hpp"

namespace quorlane {

// The level of one capture buffer, published by the dictation runtime for the indicator.
struct MicrophoneLevelReading {
    float rms = 0;  // linear full scale, 1.0 = 0 dBFS
    MonotonicTime observedAt{};
    MonotonicTime recordingStartedAt{};

    bool operator==(const MicrophoneLevelReading&) const = default;
};

}  // namespace quorlane
