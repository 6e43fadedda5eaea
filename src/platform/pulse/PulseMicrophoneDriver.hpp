#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/MicrophoneCaptureDriver.hpp"
#include "platform/pulse/PulseContext.hpp"
#include "platform/pulse/PulseDevices.hpp"

namespace quorlane {

// Records one source through a PulseAudio record stream: 32-bit float at the source's own rate
// and channels, in fragments of about 10 ms. A chosen source is never swapped for another by the
// server (the stream may not move); the default input follows the server's default.
class PulseMicrophoneDriver final : public MicrophoneCaptureDriver {
public:
    static constexpr double fragmentSeconds = 0.01;

    // Resolves the source; fails with the unavailable message when it is not there.
    [[nodiscard]]
    static std::expected<std::unique_ptr<MicrophoneCaptureDriver>, std::string> open(
        const std::optional<std::string>& inputDeviceUID);

    explicit PulseMicrophoneDriver(PulseDevices::Endpoint source, bool followsDefault);
    ~PulseMicrophoneDriver() override;

    CaptureAudioFormat format() const override;
    std::optional<std::uint32_t> inputDeviceID() const override { return source_.index; }
    [[nodiscard]] std::expected<void, std::string> start(BufferCallback onBuffer) override;
    void setLostHandler(LostCallback onLost) override { onLost_ = std::move(onLost); }
    void stop() override;

private:
    static void onRead(pa_stream* stream, std::size_t bytes, void* user);
    static void onState(pa_stream* stream, void* user);
    void closeStream();  // main-loop lock held

    PulseContext& context_;
    const PulseDevices::Endpoint source_;
    const bool followsDefault_;
    pa_stream* stream_ = nullptr;  // guarded by the main-loop lock
    BufferCallback onBuffer_;
    LostCallback onLost_;
    bool opened_ = false;  // the stream was ready once: a failure now is a loss
};

}  // namespace quorlane
