#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quorlane {

// The input format as the recorder opened it; the dictation indicator shows its summary.
struct CaptureAudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    int bitDepth = 0;
    bool isFloat = false;
    std::optional<std::string> deviceName;

    CaptureAudioFormat() = default;
    CaptureAudioFormat(double sampleRate, int channelCount, int bitDepth, bool isFloat,
                       std::optional<std::string> deviceName)
        : sampleRate(sampleRate),
          channelCount(channelCount),
          bitDepth(bitDepth),
          isFloat(isFloat),
          deviceName(std::move(deviceName)) {}

    double bitrateBitsPerSecond() const;
    // "48 kHz", "44.1 kHz".
    std::string sampleRateLabel() const;
    // "1.5 Mbps", "256 kbps".
    std::string bitrateLabel() const;
    // "48 kHz · mono · 32-bit float · 1.5 Mbps".
    std::string summary() const;

    bool operator==(const CaptureAudioFormat&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::CaptureAudioFormat> {
    std::size_t operator()(const quorlane::CaptureAudioFormat& format) const noexcept;
};
