/*
 * Turns a captured clip into a native float buffer, copying the samples only after the rate and
 * the frame count have passed their checks.
 */
#include "dictation/AudioPCMBuffer.hpp"

#include <cmath>
#include <limits>

namespace quorlane {

std::expected<AudioPCMBuffer, CapturedAudioPCMBufferError> pcmBuffer(const CapturedAudio& audio) {
    if (!std::isfinite(audio.sampleRate) || audio.sampleRate <= 0)
        return std::unexpected(CapturedAudioPCMBufferError::unavailable);
    // Checked before the cast below, which would otherwise wrap: 4,294,967,296 samples would
    // become 0 frames.
    if (audio.samples.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(CapturedAudioPCMBufferError::unavailable);
    const auto frames = static_cast<std::uint32_t>(audio.samples.size());
    return AudioPCMBuffer{audio.sampleRate, frames, frames, audio.samples};
}

}  // namespace quorlane
