#pragma once

#include <vector>

namespace quorlane {

// One block of live microphone audio as the recorder delivered it: mono, full scale ±1.0, at the
// rate of the running capture (not resampled).
struct CapturedAudioChunk {
    std::vector<float> samples;
    double sampleRate = 0;

    bool operator==(const CapturedAudioChunk&) const = default;
};

}  // namespace quorlane
