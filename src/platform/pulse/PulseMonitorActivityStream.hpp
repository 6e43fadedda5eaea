#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioActivityStream.hpp"
#include "platform/pulse/PulseContext.hpp"

namespace quorlane {

// Records the default sink's monitor at a low rate, mono, without keeping the sink awake, and
// reports the RMS of every block. It follows the default sink (re-opened when the default sink
// changes or the server reconnects); the sound of this process is part of the mix.
class PulseMonitorActivityStream final : public AudioActivityStream {
public:
    static constexpr std::uint32_t sampleRate = 8000;
    static constexpr double blockSeconds = 0.05;

    [[nodiscard]]
    static std::expected<std::unique_ptr<AudioActivityStream>, std::string> start(
        std::function<void(double rms)> onSample, std::function<void(std::string message)> onStop);
    ~PulseMonitorActivityStream() override;
    [[nodiscard]] std::expected<void, std::string> stop() override;

    struct State;

private:
    PulseMonitorActivityStream();

    PulseContext& context_;
    std::shared_ptr<State> state_;
    PulseContext::ListenerID listener_ = 0;
};

}  // namespace quorlane
