/*
 * Maps an input state to the indicator's text, tone and bar values. Only live and silent carry a
 * real sample, so the other two states show empty bars.
 */
#include "dictation/MicrophoneInputPresentation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorlane {

namespace {

// The finite test comes first because std::clamp lets NaN through; infinity also gives 0, not a
// full bar.
float unitOrZero(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

std::string decibelText(float decibels) {
    if (std::isfinite(decibels) && decibels > -60.0f) return fmt::format("{:.0f} dBFS", decibels);
    return "\u2264\u221260 dBFS";
}

}  // namespace

MicrophoneInputPresentation MicrophoneInputPresentation::make(const MicrophoneInputState& state) {
    const auto& s = state.sample;
    switch (state.kind) {
        case MicrophoneInputState::Kind::live:
            return {"INPUT  live   " + decibelText(s.decibels), Tone::live, unitOrZero(s.normalizedLevel),
                    unitOrZero(s.normalizedPeak)};
        case MicrophoneInputState::Kind::silent:
            return {"INPUT  live \u00B7 no audible signal", Tone::warning, unitOrZero(s.normalizedLevel),
                    unitOrZero(s.normalizedPeak)};
        case MicrophoneInputState::Kind::waiting:
            return {"INPUT  waiting for audio samples\u2026", Tone::subdued, 0, 0};
        case MicrophoneInputState::Kind::stalled:
            return {"INPUT  no audio data", Tone::warning, 0, 0};
    }
    // Reaching this is undefined behaviour, so a new kind needs its own case above.
    std::unreachable();
}

}  // namespace quorlane
