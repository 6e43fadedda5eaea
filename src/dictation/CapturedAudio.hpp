#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorlane {

// One finished mono recording, the input of every speech engine.
struct CapturedAudio {
    // The rate every engine receives and every finished capture is delivered in.
    static constexpr double canonicalSampleRate = 16000;
    // The file name under which a clip is uploaded.
    static constexpr std::string_view wavFilename = "quorlane-dictation.wav";

    std::vector<float> samples;  // one channel, nominal range -1 ... 1
    double sampleRate = canonicalSampleRate;
    double duration = 0;  // seconds

    CapturedAudio() = default;
    // Without a duration it is derived from the samples (0 when the rate is not above 0).
    CapturedAudio(std::vector<float> samples, double sampleRate, std::optional<double> duration = std::nullopt);

    // True when there is at least one sample and every sample is exactly zero (no threshold).
    bool isDigitalSilence() const;

    // The clip as a complete 16-bit mono PCM WAV file (44-byte header, then the samples).
    std::vector<std::uint8_t> wavData() const;

    // Samples compare as floats, so a clip holding NaN never equals another.
    bool operator==(const CapturedAudio&) const = default;
};

}  // namespace quorlane
