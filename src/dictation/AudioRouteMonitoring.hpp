#pragma once

#include <optional>
#include <string>

#include "dictation/MicStartDelayPolicy.hpp"

namespace quorlane {

// Reads the audio route that decides the Bluetooth start delay.
class AudioRouteMonitoring {
public:
    virtual ~AudioRouteMonitoring() = default;
    // The default input and output devices, with the metered activity flag as given.
    virtual MicStartDelayPolicy::AudioState audioState(std::optional<bool> meteredOutputAudioIsActive) = 0;
    // The same state with its input fields taken from the input device with this identifier.
    virtual MicStartDelayPolicy::AudioState selectingInput(const std::string& deviceUID,
                                                           const MicStartDelayPolicy::AudioState& state) = 0;
};

}  // namespace quorlane
