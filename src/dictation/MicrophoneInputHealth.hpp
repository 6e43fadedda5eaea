#pragma once

#include <optional>

#include "base/Clock.hpp"
#include "dictation/MicrophoneInputState.hpp"
#include "dictation/MicrophoneLevelSample.hpp"

namespace quorlane {

// Judges the input from the latest meter sample. Keeps no memory: recomputed on every refresh.
namespace MicrophoneInputHealth {

// A sample older than this means audio stopped arriving.
inline constexpr double staleAfter = 0.85;
// Inaudible for longer than this since the last audible moment means a silent input.
inline constexpr double silentAfter = 1.4;

MicrophoneInputState classify(bool micLive, const std::optional<MicrophoneLevelSample>& sample,
                              std::optional<MonotonicTime> lastAudibleAt,
                              std::optional<MonotonicTime> recordingStartedAt, MonotonicTime now);

}  // namespace MicrophoneInputHealth

}  // namespace quorlane
