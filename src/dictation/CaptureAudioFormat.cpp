/*
 * Derives the indicator's texts from the opened input format: summary() joins the rate and bitrate
 * labels with the channel and depth wording. Everything is computed on each call, so the labels
 * follow the fields.
 */
#include "dictation/CaptureAudioFormat.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "base/Hashing.hpp"

namespace quorlane {

double CaptureAudioFormat::bitrateBitsPerSecond() const {
    // Converting each factor first keeps the product in floating point, where large values cannot
    // overflow an int.
    return sampleRate * static_cast<double>(channelCount) * static_cast<double>(bitDepth);
}

std::string CaptureAudioFormat::sampleRateLabel() const {
    const double k = sampleRate / 1000.0;
    // Whole kilohertz print without decimals; the range check keeps the integer conversion defined.
    if (std::isfinite(k) && std::trunc(k) == k && std::fabs(k) < 9.0e15)
        return fmt::format("{} kHz", static_cast<std::int64_t>(k));
    // Fractional rates land here: 44,100 Hz gives 44.1 kHz.
    return fmt::format("{:.1f} kHz", k);
}

std::string CaptureAudioFormat::bitrateLabel() const {
    const double b = bitrateBitsPerSecond();
    // 48,000 Hz mono at 32 bits is 1,536,000 bit/s, shown as 1.5 Mbps; 16,000 Hz mono at 16 bits
    // gives 256 kbps.
    if (b >= 1'000'000.0) return fmt::format("{:.1f} Mbps", b / 1'000'000.0);
    return fmt::format("{:.0f} kbps", b / 1000.0);
}

std::string CaptureAudioFormat::summary() const {
    std::string channels;
    if (channelCount == 1)
        channels = "mono";
    else if (channelCount == 2)
        channels = "stereo";
    else
        channels = fmt::format("{} ch", channelCount);
    std::string depth = fmt::format("{}-bit", bitDepth);
    if (isFloat) depth += " float";
    return fmt::format("{} \u00B7 {} \u00B7 {} \u00B7 {}", sampleRateLabel(), channels, depth, bitrateLabel());
}

}  // namespace quorlane

// Mixes in all five fields that operator== compares, including the device name that summary()
// leaves out.
std::size_t std::hash<quorlane::CaptureAudioFormat>::operator()(const quorlane::CaptureAudioFormat& f) const noexcept {
    std::size_t seed = quorlane::hashDouble(f.sampleRate);
    quorlane::hashValue(seed, f.channelCount);
    quorlane::hashValue(seed, f.bitDepth);
    quorlane::hashValue(seed, f.isFloat);
    quorlane::hashValue(seed, f.deviceName);
    return seed;
}
