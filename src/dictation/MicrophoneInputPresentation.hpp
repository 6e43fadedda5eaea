/*
 * A plain value with the text, tone and bar values for one input state, built whole by make and
 * comparable, so two results can be checked for a difference.
 */
#pragma once

#include <string>

#include "dictation/MicrophoneInputState.hpp"

namespace quorlane {

// The input line of the dictation indicator.
struct MicrophoneInputPresentation {
    enum class Tone { subdued, live, warning };

    std::string status;
    Tone tone = Tone::subdued;
    float normalizedLevel = 0;
    float normalizedPeak = 0;

    static MicrophoneInputPresentation make(const MicrophoneInputState& state);

    bool operator==(const MicrophoneInputPresentation&) const = default;
};

}  // namespace quorlane
