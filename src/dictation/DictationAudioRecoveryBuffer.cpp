/*
 * Holds at most one clip together with the moment it expires, which is fixed when the clip is
 * recorded. Expiry needs no timer: it takes effect when entry() or clearExpired() is called with
 * the current time.
 */
#include "dictation/DictationAudioRecoveryBuffer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dictation/RecoveryWindow.hpp"

namespace quorlane {

void DictationAudioRecoveryBuffer::record(CapturedAudio audio, WallTime now, double recoveryWindow,
                                          std::optional<std::int32_t> sourceProcessIdentifier,
                                          SpeechToTextConfiguration configuration) {
    const double window = RecoveryWindow::clampedSeconds(recoveryWindow);
    const auto sampleCount = static_cast<std::int64_t>(audio.samples.size());
    // A recovery window of 0 therefore turns the buffer off, and a duration that is NaN fails the
    // comparison just as zero does.
    const bool keeps = sampleCount >= 1 && sampleCount <= maximumSampleCount && audio.duration > 0 && window > 0;
    if (!keeps) {
        entry_.reset();
        return;
    }
    entry_ = Entry{
        .audio = std::move(audio),
        .expiresAt = RecoveryWindow::expiry(now, window),
        .sourceProcessIdentifier = sourceProcessIdentifier,
        .configuration = std::move(configuration),
    };
}

const DictationAudioRecoveryBuffer::Entry* DictationAudioRecoveryBuffer::entry(WallTime now) {
    clearExpired(now);
    return entry_ ? &*entry_ : nullptr;
}

void DictationAudioRecoveryBuffer::clearExpired(WallTime now) {
    if (entry_ && entry_->expiresAt <= now) entry_.reset();
}

bool DictationAudioRecoveryBuffer::worthKeeping(const CapturedAudio& clip) {
    // One sample at or above the peak, of either sign, is enough; a clip without samples gives
    // false.
    return std::ranges::any_of(clip.samples, [](float sample) { return std::abs(sample) >= silentPeak; });
}

}  // namespace quorlane
