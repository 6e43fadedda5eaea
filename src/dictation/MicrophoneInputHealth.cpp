/*
 * Turns the newest meter sample and a few times into one verdict, testing in a fixed order: no
 * sample, sample too old, too long inaudible, otherwise live.
 */
#include "dictation/MicrophoneInputHealth.hpp"

#include <chrono>

#include "base/Clock.hpp"
#include "dictation/MicrophoneLevelMeter.hpp"

namespace quorlane::MicrophoneInputHealth {

MicrophoneInputState classify(bool micLive, const std::optional<MicrophoneLevelSample>& sample,
                              std::optional<MonotonicTime> lastAudibleAt,
                              std::optional<MonotonicTime> recordingStartedAt, MonotonicTime now) {
    auto secondsSince = [now](MonotonicTime t) { return secondsBetween(t, now); };
    if (!micLive || !sample) return MicrophoneInputState::waiting();
    // A sample from the future is never stale.
    if (secondsSince(sample->observedAt) > staleAfter) return MicrophoneInputState::stalled();
    // Silence counts from the last audible moment, or from the recording's start if nothing was
    // heard yet. At -55 dB, 1.0 s of it still reads live, 1.5 s reads silent.
    const MonotonicTime reference = lastAudibleAt.value_or(recordingStartedAt.value_or(sample->observedAt));
    if (sample->decibels < MicrophoneLevelMeter::audibleDecibels && secondsSince(reference) > silentAfter)
        return MicrophoneInputState::silent(*sample);
    return MicrophoneInputState::live(*sample);
}

}  // namespace quorlane::MicrophoneInputHealth
