#pragma once

#include <optional>

#include "dictation/MicrophoneLevelReading.hpp"
#include "dictation/MicrophoneLevelSample.hpp"

namespace quorlane {

// Turns raw buffer levels into a smoothed level bar with a held peak. Belongs to one recording:
// reset it when a new one starts. No allocation, no clock: every time comes with the reading.
class MicrophoneLevelMeter {
public:
    static constexpr float floorDecibels = -60;
    static constexpr float ceilingDecibels = -6;
    static constexpr float audibleDecibels = -50;

    MicrophoneLevelMeter() = default;

    void reset() { *this = MicrophoneLevelMeter(); }
    MicrophoneLevelSample observe(const MicrophoneLevelReading& reading);

    float smoothedLevel() const { return smoothedLevel_; }
    float peakLevel() const { return peakLevel_; }
    std::optional<MonotonicTime> lastObservedAt() const { return lastObservedAt_; }
    std::optional<MonotonicTime> peakObservedAt() const { return peakObservedAt_; }

private:
    float smoothedLevel_ = 0;
    float peakLevel_ = 0;
    std::optional<MonotonicTime> lastObservedAt_;
    std::optional<MonotonicTime> peakObservedAt_;
};

}  // namespace quorlane
