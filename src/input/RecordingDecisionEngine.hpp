#pragma once

#include <optional>

#include "base/Clock.hpp"
#include "input/HotKey.hpp"

namespace quorlane {

// Keeps or drops a dictation recording that ended with a stop. A modifier-only hotkey is easily
// brushed by accident, so its short recordings are dropped; a hotkey with a key is deliberate and
// always proceeds (the hotkey processor already discards its early interruptions).
namespace RecordingDecisionEngine {

// Seconds below which a modifier-only recording is always too short.
inline constexpr double modifierOnlyMinimumDuration = 0.3;

struct Context {
    HotKey hotkey;
    double minimumKeyTime = 0;  // seconds
    std::optional<MonotonicTime> recordingStartTime;
    MonotonicTime currentTime{};

    bool operator==(const Context&) const = default;
};

enum class Decision {
    discardShortRecording,
    proceedToTranscription,
};

// Without a start time the recording counts as 0 s long.
Decision decide(const Context& context);

}  // namespace RecordingDecisionEngine

}  // namespace quorlane
