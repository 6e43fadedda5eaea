/*
 * Converts each reading's RMS to decibels, maps that to a 0 to 1 bar position, and moves a
 * smoothed level and a held peak towards it. The state carries over between calls, so readings
 * should arrive in time order.
 */
#include "dictation/MicrophoneLevelMeter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/Clock.hpp"

namespace quorlane {

namespace {

constexpr double firstStepSeconds = 0.08;
constexpr double minStepSeconds = 1.0 / 240.0;
constexpr double maxStepSeconds = 0.5;
constexpr double riseSeconds = 0.045;
constexpr double fallSeconds = 0.28;
constexpr double peakHoldSeconds = 0.55;
constexpr double peakFallPerSecond = 0.9;

}  // namespace

MicrophoneLevelSample MicrophoneLevelMeter::observe(const MicrophoneLevelReading& reading) {
    const float dB = (reading.rms > 0.0f && std::isfinite(reading.rms))
                         ? static_cast<float>(20.0 * std::log10(static_cast<double>(reading.rms)))
                         : floorDecibels;
    // An RMS of 0.1 is -20 dB, which gives (-20 + 60) / 54, about 0.74. Only the bar is capped at
    // the ceiling; the returned decibels are not.
    const float target = dB >= floorDecibels ? (std::min(dB, ceilingDecibels) - floorDecibels) /
                                                   (ceilingDecibels - floorDecibels)
                                             : 0.0f;

    double dt = firstStepSeconds;
    // The clamp keeps a repeated or backward time from giving a zero or negative step, and a long
    // gap from counting as more than half a second.
    if (lastObservedAt_)
        dt = std::clamp(secondsBetween(*lastObservedAt_, reading.observedAt), minStepSeconds, maxStepSeconds);

    // Fast attack, slow release.
    const double tau = target >= smoothedLevel_ ? riseSeconds : fallSeconds;
    smoothedLevel_ += (target - smoothedLevel_) * static_cast<float>(1.0 - std::exp(-dt / tau));
    smoothedLevel_ = std::clamp(smoothedLevel_, 0.0f, 1.0f);

    // Only a level that reaches the peak restarts the hold.
    if (peakLevel_ <= smoothedLevel_) {
        peakLevel_ = smoothedLevel_;
        peakObservedAt_ = reading.observedAt;
    } else if (peakObservedAt_ && secondsBetween(*peakObservedAt_, reading.observedAt) > peakHoldSeconds) {
        // The hold mark stays put, so once the hold is over the peak falls on every reading.
        peakLevel_ = std::max(peakLevel_ - static_cast<float>(peakFallPerSecond * dt), smoothedLevel_);
    }

    lastObservedAt_ = reading.observedAt;

    return MicrophoneLevelSample{smoothedLevel_, peakLevel_, std::max(dB, floorDecibels), reading.observedAt,
                                 reading.recordingStartedAt};
}

}  // namespace quorlane
