#include "dictation/CaptureAudioFormat.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace quorlane {

double CaptureAudioFormat::bitrateBitsPerSecond() const {
    return sampleRate * static_cast<double>(channelCount) * static_cast<double>(bitDepth);
}

std::string CaptureAudioFormat::sampleRateLabel() const {
    const double k = sampleRate / 1000.0;
    // Whole kilohertz print without decimals; the range check keeps the integer conversion defined.
    if (std::isfinite(k) && std::trunc(k) == k && std::fabs(k) < 9.0e15)
        return fmt::format("{} kHz", static_cast<std::int64_t>(k));
    return fmt::format("{:.1f} kHz", k);
}

std::string CaptureAudioFormat::bitrateLabel() const {
    const double b = bitrateBitsPerSecond();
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

std::size_t std::hash<quorlane::CaptureAudioFormat>::operator()(const quorlane::CaptureAudioFormat& f) const noexcept {
    // 0.0 and -0.0 compare equal, so they must hash alike.
    const double rate = f.sampleRate == 0.0 ? 0.0 : f.sampleRate;
    std::size_t h = std::hash<double>{}(rate);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<int>{}(f.channelCount));
    mix(std::hash<int>{}(f.bitDepth));
    mix(std::hash<bool>{}(f.isFloat));
    mix(f.deviceName ? std::hash<std::string>{}(*f.deviceName) : 0x51ed27ULL);
    return h;
}
