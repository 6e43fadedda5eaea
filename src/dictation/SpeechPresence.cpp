/*
 * Cuts the clip into 20 ms windows and answers true once enough reach the speech level. They need
 * not be adjacent, so short syllables with pauses add up.
 */
#include "dictation/SpeechPresence.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorlane::SpeechPresence {

bool heard(const CapturedAudio& clip) {
    if (!(clip.sampleRate > 0) || clip.samples.empty()) return false;
    const auto window = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(clip.sampleRate * windowSeconds)));
    // Rounded up: 0.15 / 0.02 is 7.5, so eight loud windows are needed.
    const auto needed = static_cast<std::size_t>(std::ceil(shortestSpeechSeconds / windowSeconds));
    std::size_t loud = 0;
    for (std::size_t start = 0; start < clip.samples.size(); start += window) {
        const std::size_t end = std::min(clip.samples.size(), start + window);
        double sum = 0;
        for (std::size_t i = start; i < end; ++i) sum += static_cast<double>(clip.samples[i]) * clip.samples[i];
        if (std::sqrt(sum / static_cast<double>(end - start)) >= speechRMS && ++loud >= needed) return true;
    }
    return false;
}

}  // namespace quorlane::SpeechPresence
