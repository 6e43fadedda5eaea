#pragma once

#include "app/coordinator/SystemAudioActivityMetering.hpp"
#include "base/Clock.hpp"
#include "dictation/BluetoothAudioDelayConfiguration.hpp"
#include "dictation/MicStartDelayPolicy.hpp"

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
