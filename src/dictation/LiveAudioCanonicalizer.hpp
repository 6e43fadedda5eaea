#pragma once

#include "dictation/FilteredAudioCanonicalizer.hpp"

namespace quorlane {

// Converts live blocks to 16000 Hz before they reach a live partial transcription session.
struct LiveAudioCanonicalizer {
    FilteredAudioCanonicalizer filtered;

    std::optional<CapturedAudioChunk> convert(const CapturedAudioChunk& block) { return filtered.convert(block); }
    std::optional<CapturedAudioChunk> finish() { return filtered.finish(); }

    bool convert(std::span<const float> samples, double sampleRate, std::vector<float>& out) {
        return filtered.convert(samples, sampleRate, out);
    }
    void finish(std::vector<float>& out) { filtered.finish(out); }
};

}  // namespace quorlane
