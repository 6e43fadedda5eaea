#pragma once

#include "app/coordinator/SystemAudioActivityMetering.hpp"
#include "kit/config/BluetoothAudioDelayConfiguration.hpp"
#include "kit/stt/MicStartDelayPolicy.hpp"
#include "kit/support/Clock.hpp"

namespace quorlane {

// What the settings window shows about the Bluetooth start delay right now.
struct BluetoothAudioDelayDiagnostics {
    BluetoothAudioDelayConfiguration configuration;
    MicStartDelayPolicy::AudioState audioState;
    SystemAudioActivitySnapshot meter;
    WallTime createdAt;

    bool protectsNow() const { return audioState.needsBluetoothAudioProtection(configuration); }

    bool operator==(const BluetoothAudioDelayDiagnostics&) const = default;
};

}  // namespace quorlane
