/*
 * Brings a whole clip to the canonical rate in one call, with early exits for clips that need no
 * resampling.
 */
#include "dictation/CanonicalAudio.hpp"

#include <cmath>
#include <vector>

#include "dictation/FilteredAudioCanonicalizer.hpp"

namespace quorlane::CanonicalAudio {

std::optional<CapturedAudio> resampled(const CapturedAudio& audio) {
    constexpr double rate = CapturedAudio::canonicalSampleRate;
    // The clip keeps its own rate value here, so callers can see a rate up to 0.5 Hz off the
    // canonical one.
    if (std::isfinite(audio.sampleRate) && std::abs(audio.sampleRate - rate) <= 0.5) return audio;
    // Empty clips never reach the resampler, so the rate limits are tested here: 500 Hz gives
    // none, 44,100 Hz an empty clip.
    if (audio.samples.empty()) {
        if (!std::isfinite(audio.sampleRate) || audio.sampleRate < 1000 || audio.sampleRate > 384000) return std::nullopt;
        return CapturedAudio({}, rate, 0.0);
    }
    FilteredAudioCanonicalizer canonicalizer;
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(static_cast<double>(audio.samples.size()) * rate / std::max(audio.sampleRate, 1.0)) + 64);
    if (!canonicalizer.convert(audio.samples, audio.sampleRate, out)) return std::nullopt;
    canonicalizer.finish(out);
    return CapturedAudio(std::move(out), rate);
}

}  // namespace quorlane::CanonicalAudio
