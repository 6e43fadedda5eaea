#pragma once

#include <optional>
#include <set>
#include <string>

#include "dictation/BluetoothAudioDelayConfiguration.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"

namespace quorlane {

// How long a dictation waits before it opens the microphone. The configured start delay
// debounces the hotkey; when the microphone and the default output are Bluetooth and audio is
// playing, the delay is stretched (a protected start), because opening a headset's microphone
// switches its profile and cuts into what it plays. Pure functions over plain values.
namespace MicStartDelayPolicy {

enum class StartIntent {
    hold,      // from a hotkey that is being held
    discrete,  // independent of a held key, such as a tap-to-toggle start
};

constexpr bool requiresStillHeld(StartIntent intent) { return intent == StartIntent::hold; }

// A snapshot of the audio route. The input is the device dictation will record from.
struct AudioState {
    enum class BluetoothRouteIdentity {
        inputNotBluetooth,
        outputNotBluetooth,
        identityUnavailable,  // a device reports nothing to compare by
        sameEndpoint,
        differentEndpoints,
    };

    bool defaultInputIsBluetooth = false;
    bool defaultOutputIsBluetooth = false;
    bool outputAudioIsActive = false;                 // some process plays on the output
    std::optional<bool> meteredOutputAudioIsActive;  // none when no measurement exists
    std::optional<std::string> defaultInputDeviceUID;
    std::optional<std::string> defaultOutputDeviceUID;
    std::optional<std::string> defaultInputModelUID;
    std::optional<std::string> defaultOutputModelUID;
    std::optional<std::string> defaultInputDeviceName;
    std::optional<std::string> defaultOutputDeviceName;

    bool needsBluetoothAudioProtection(const BluetoothAudioDelayConfiguration& configuration) const;
    // Under the default settings: Bluetooth input and output while a process plays audio.
    bool needsBluetoothAudioProtection() const;
    BluetoothRouteIdentity bluetoothRouteIdentity() const;

    bool operator==(const AudioState&) const = default;

private:
    // "uid:…", "model:…" and "name:…" of the values that are not blank, trimmed and lower-cased;
    // two devices are one endpoint when they share a token.
    static std::set<std::string> identityTokens(const std::optional<std::string>& uid,
                                                const std::optional<std::string>& modelUID,
                                                const std::optional<std::string>& name);
    std::set<std::string> inputTokens() const;
    std::set<std::string> outputTokens() const;
};

struct Decision {
    double delay = 0;             // seconds; 0 opens the microphone at once
    double outputMultiplier = 1;  // applied to the configured delay; 1 when not stretched
    bool protectsBluetoothAudio = false;
    bool requiresStillHeld = false;  // start only if the hotkey is still held after the delay

    bool operator==(const Decision&) const = default;
};

// `protectedOutputMultiplier` stretches a protected start; a value below 1 or not a number is
// never used.
Decision decision(const SpeechToTextConfiguration& configuration, StartIntent intent,
                  const AudioState& audio, double protectedOutputMultiplier);

}  // namespace MicStartDelayPolicy

}  // namespace quorlane
