#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "dictation/CapturedAudio.hpp"

namespace quorlane {

// A block of audio in the form recognisers that take native buffers consume: 32-bit float
// samples, one non-interleaved channel, at a given rate.
struct AudioPCMBuffer {
    double sampleRate = 0;
    std::uint32_t frameCapacity = 0;
    std::uint32_t frameLength = 0;
    std::vector<float> channel0;

    bool operator==(const AudioPCMBuffer&) const = default;
};

enum class CapturedAudioPCMBufferError { unavailable };

inline std::string_view description(CapturedAudioPCMBufferError) { return "could not allocate audio PCM buffer"; }

// The clip as a native buffer. Fails with `unavailable` when the rate cannot describe an audio
// format (not finite, not above 0) or the clip has more frames than a buffer can count.
[[nodiscard]] std::expected<AudioPCMBuffer, CapturedAudioPCMBufferError> pcmBuffer(const CapturedAudio& audio);

}  // namespace quorlane
