#pragma once

#include <cstdint>
#include <optional>

#include "base/Clock.hpp"
#include "dictation/CapturedAudio.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"

namespace quorlane {

// Keeps the last recorded clip in memory for a short while, so it can be transcribed again.
// One slot; every operation takes the current time. A plain value used from one thread.
class DictationAudioRecoveryBuffer {
public:
    // 300 s at 16000 Hz (about 19 MB of samples).
    static constexpr std::int64_t maximumSampleCount = 4'800'000;
    // Below this peak a clip is silence (a stream that never carried sound): nothing an engine
    // could hear, so nothing worth offering again.
    static constexpr float silentPeak = 1e-4f;

    // Whether a take's clip can be reprocessed to any use: it has samples and some are not silence.
    static bool worthKeeping(const CapturedAudio& clip);

    struct Entry {
        CapturedAudio audio;
        WallTime expiresAt{};
        std::optional<std::int32_t> sourceProcessIdentifier;  // the application it was meant for
        SpeechToTextConfiguration configuration;        // the settings the dictation ran with

        bool operator==(const Entry&) const = default;
    };

    // Keeps the clip (moved in, not copied) when it has 1 to maximumSampleCount samples, a
    // positive duration and the window clamped to 0...300 s is positive; otherwise the buffer
    // is emptied, so a failed take never leaves an older clip behind.
    void record(CapturedAudio audio, WallTime now, double recoveryWindow,
                std::optional<std::int32_t> sourceProcessIdentifier,
                SpeechToTextConfiguration configuration);
    // The entry unless it has expired (at expiresAt it already has); an expired one is dropped.
    // The pointer stays valid until the buffer next changes.
    const Entry* entry(WallTime now);
    void clearExpired(WallTime now);
    void clear() { entry_.reset(); }

    // What is stored, expired or not.
    const std::optional<Entry>& storedEntry() const { return entry_; }

    bool operator==(const DictationAudioRecoveryBuffer&) const = default;

private:
    std::optional<Entry> entry_;
};

}  // namespace quorlane
