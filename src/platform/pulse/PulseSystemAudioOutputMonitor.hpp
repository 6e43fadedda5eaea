#pragma once

#include "dictation/AudioRouteMonitoring.hpp"

namespace quorlane {

// The audio route that decides the Bluetooth start delay, read from the sound server: the
// default source and sink (Bluetooth or not, name, description, physical device), and whether
// another process is playing to the default sink (an uncorked sink input). Unreadable values
// count as absent; nothing is cached.
class PulseSystemAudioOutputMonitor final : public AudioRouteMonitoring {
public:
    MicStartDelayPolicy::AudioState audioState(std::optional<bool> meteredOutputAudioIsActive) override;
    MicStartDelayPolicy::AudioState selectingInput(const std::string& deviceUID,
                                                   const MicStartDelayPolicy::AudioState& state) override;

    // Whether a sink input of another process plays uncorked to the sink; none when the list
    // cannot be read.
    static std::optional<bool> isAnyProcessOutputActive(std::uint32_t sinkIndex);
};

}  // namespace quorlane
