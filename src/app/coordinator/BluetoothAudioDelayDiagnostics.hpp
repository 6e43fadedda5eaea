#pragma once

#include <optional>
#include <string>

#include "app/coordinator/SystemAudioActivityMetering.hpp"
#include "base/Clock.hpp"
#include "dictation/BluetoothAudioDelayConfiguration.hpp"
#include "dictation/MicStartDelayPolicy.hpp"

namespace quorlane {

// What the settings window shows about the Bluetooth start delay right now: whether a dictation
// started now would get the protection delay, and one short text per row explaining why.
struct BluetoothAudioDelayDiagnostics {
    BluetoothAudioDelayConfiguration configuration;
    MicStartDelayPolicy::AudioState audioState;
    SystemAudioActivitySnapshot meter;
    WallTime createdAt;

    // Nothing known yet: the defaults, no route, no meter.
    static const BluetoothAudioDelayDiagnostics& unavailable();

    bool protectsNow() const { return audioState.needsBluetoothAudioProtection(configuration); }

    std::string decisionText() const;
    std::string routeText() const;
    std::string inputText() const;
    std::string outputText() const;
    std::string processStreamText() const;
    std::string meteredActivityText() const;
    std::string lastMeterSampleText() const;
    std::string lastAudibleMeterSampleText() const;

    // "350 ms" below a second (negative ages count as 0), "12.3 s" from there.
    static std::string formatAge(double seconds);
    static std::string deviceText(const std::optional<std::string>& name, const std::optional<std::string>& uid,
                                  bool isBluetooth);

    bool operator==(const BluetoothAudioDelayDiagnostics&) const = default;
};

}  // namespace quorlane
