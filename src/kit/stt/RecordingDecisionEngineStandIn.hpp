#pragma once

#include <optional>

#include "kit/input/HotKey.hpp"
#include "kit/support/Clock.hpp"

namespace quorlane {

// Temporary: the keep-or-discard decision for a finished recording, with the names of the input
// layer's own decision engine. When that engine lands, every use of this name becomes it and
// this file goes away.
namespace RecordingDecisionEngineStandIn {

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

// A modifier-only hotkey is easily brushed by accident, so its short recordings are dropped;
// a hotkey with a key is deliberate and always proceeds.
Decision decide(const Context& context);

}  // namespace RecordingDecisionEngineStandIn

}  // namespace quorlane
