#pragma once

#include <cstddef>
#include <span>
#include <stop_token>
#include <vector>

#include "base/ComputePool.hpp"
#include "whisper/WhisperHalfMatrix.hpp"

namespace quorlane {

// The log-mel spectrogram of a clip at 16 kHz, with 30 s of silence added at its end: one
// column per 10 ms hop, values laid out [mel][frame].
struct WhisperMelSpectrogram {
    int melCount = 0;
    std::size_t frames = 0;
    std::size_t contentFrames = 0;  // the columns that hold the clip itself
    std::vector<float, WhisperUninitialisedAllocator<float>> values;

    // The `WhisperMel::windowFrames` columns from `first` on, [mel][frame]; zero past the end.
    std::vector<float> window(std::size_t first) const;
};

namespace WhisperMel {

inline constexpr int sampleRate = 16000;
inline constexpr std::size_t fftSize = 400;
inline constexpr std::size_t hop = 160;
inline constexpr std::size_t windowFrames = 3000;
inline constexpr std::size_t windowSamples = windowFrames * hop;

// Periodic Hann window, centred frames with reflected edges, power spectrum, the model's mel
// filters ([melCount][201]), log10 clamped at 1e-10 and to 8 below the clip's peak, then
// scaled as (x + 4) / 4. A stop request ends the work early and leaves the values unfinished.
WhisperMelSpectrogram compute(std::span<const float> samples, std::span<const float> filters, int melCount,
                              ComputePool& pool, std::stop_token stop = {});

}  // namespace WhisperMel

}  // namespace quorlane
