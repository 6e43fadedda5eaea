#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/MicrophoneCaptureDriver.hpp"

namespace quorlane {

// A microphone that plays a WAV file: 10 ms blocks at the file's rate on a thread of its own,
// paced in real time (or faster), then silence until stopped. A test double.
class WavFileMicrophoneDriver final : public MicrophoneCaptureDriver {
public:
    struct Options {
        double speed = 1;                // 0 delivers as fast as possible
        bool silenceAfterEnd = true;     // keep delivering zeros like an idle microphone
        std::uint32_t deviceID = 1;
    };

    [[nodiscard]]
    static std::expected<std::unique_ptr<MicrophoneCaptureDriver>, std::string> open(const std::filesystem::path& file,
                                                                                     Options options);
    [[nodiscard]]
    static std::expected<std::unique_ptr<MicrophoneCaptureDriver>, std::string> open(const std::filesystem::path& file) {
        return open(file, Options());
    }
    WavFileMicrophoneDriver(std::vector<float> samples, double sampleRate, Options options);
    ~WavFileMicrophoneDriver() override;

    CaptureAudioFormat format() const override;
    std::optional<std::uint32_t> inputDeviceID() const override { return options_.deviceID; }
    [[nodiscard]] std::expected<void, std::string> start(BufferCallback onBuffer) override;
    void stop() override;

private:
    const std::vector<float> samples_;
    const double sampleRate_;
    const Options options_;
    std::jthread thread_;
};

}  // namespace quorlane
