#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "dictation/CaptureAudioFormat.hpp"

namespace quorlane {

// One block of device audio as a driver delivers it: interleaved frames of float or 16-bit
// samples. The memory belongs to the driver and is valid only during the callback.
struct MicrophoneBuffer {
    std::span<const float> floatSamples;
    std::span<const std::int16_t> int16Samples;
    std::uint32_t frameLength = 0;
    int channelCount = 0;
    double sampleRate = 0;
};

// One opened microphone. Created per capture session by the capture engine's driver factory.
class MicrophoneCaptureDriver {
public:
    using BufferCallback = std::function<void(const MicrophoneBuffer&)>;
    // The device or the sound server went away under a started driver; `why` in the driver's
    // words (CaptureStartFailures' messages where they fit). Runs on the driver's own thread and
    // must not wait.
    using LostCallback = std::function<void(const std::string& why)>;

    virtual ~MicrophoneCaptureDriver() = default;
    // What the buffers will be.
    virtual CaptureAudioFormat format() const = 0;
    // The sound server's index of the opened device, for route observation; none when unknown.
    virtual std::optional<std::uint32_t> inputDeviceID() const = 0;
    // Starts delivery; the callback runs on the driver's audio thread for every buffer.
    [[nodiscard]] virtual std::expected<void, std::string> start(BufferCallback onBuffer) = 0;
    // Set before start(); a driver that cannot tell leaves it to the capture's heartbeat.
    virtual void setLostHandler(LostCallback) {}
    // Stops delivery and releases the device; safe to call twice and after a failed start. No
    // callback runs once it returns.
    virtual void stop() = 0;
};

}  // namespace quorlane
