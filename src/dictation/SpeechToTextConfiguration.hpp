#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"
#include "dictation/ActivationMode.hpp"
#include "dictation/BluetoothAudioDelayConfiguration.hpp"
#include "dictation/DictationAppProfile.hpp"
#include "dictation/InjectStrategy.hpp"
#include "dictation/VADConfig.hpp"
#include "input/HotKey.hpp"
#include "input/Modifier.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "net/APIEndpointConfig.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "transcript/TranscriptTransformConfiguration.hpp"
#include "transcript/VoiceCommandConfiguration.hpp"

namespace quorlane {

// Every setting of dictation ("speechToText" in config.json): the hotkey and its timing, the
// engine and its endpoint, insertion, recovery, voice activity, and the sections the transcript
// pipeline reads (spoken commands, rewrite, transforms, per-application profiles).
struct SpeechToTextConfiguration {
    using Backend = SpeechToTextBackend;
    using InjectStrategy = quorlane::InjectStrategy;
    using ActivationMode = quorlane::ActivationMode;
    using VADConfig = quorlane::VADConfig;
    using BluetoothAudioDelayConfiguration = quorlane::BluetoothAudioDelayConfiguration;

    // What a caller passes as the output multiplier while output audio plays.
    static constexpr double activeOutputHotkeyStartDelayMultiplier = 3.0;
    static constexpr double maximumTranscriptRecoveryWindow = 300;  // seconds
    static constexpr double maximumAudioRecoveryWindow = 300;       // seconds

    bool enabled = false;
    HotKey hotkey{std::nullopt, Modifier::control | Modifier::option};
    bool useDoubleTapOnly = false;
    bool doubleTapLockEnabled = true;  // a double tap keeps recording until the next tap
    double minimumKeyTime = 0.2;       // seconds the hotkey must be held
    double hotkeyStartDelay = 0.2;     // seconds between the press and the start of recording
    BluetoothAudioDelayConfiguration bluetoothAudioDelay;
    Backend backend = Backend::appleSpeechAnalyzer;
    bool hyperMode = true;  // race every downloaded engine on the same recording
    std::optional<std::string> language;  // BCP-47 tag; none lets the engine decide
    InjectStrategy injectStrategy = InjectStrategy::pasteAndRestore;
    double transcriptRecoveryWindow = 30;  // seconds
    double audioRecoveryWindow = 30;       // seconds
    APIEndpointConfig api;  // used by the localAPI and remoteAPI backends
    VADConfig vad;
    ActivationMode activationMode = ActivationMode::holdToTalk;
    VoiceCommandConfiguration commands;
    TranscriptProcessingConfiguration transcriptProcessing;
    bool livePartialTranscription = false;
    std::optional<std::string> inputDeviceUID;  // none follows the default input
    TranscriptTransformConfiguration transforms;
    bool prewarmInstalledModels = true;
    std::vector<DictationAppProfile> appProfiles;

    static const SpeechToTextConfiguration& defaultValue();

    // Clamps the times and recovery windows, validates the nested sections, trims the input
    // device (blank becomes none) and drops profiles with a blank name. Total; never logs.
    SpeechToTextConfiguration validated() const;
    bool isValid() const { return validated() == *this; }

    // An endpoint backend without a configured endpoint falls back to the system recogniser.
    Backend effectiveBackend() const;
    // max(outputMultiplier, 1) × max(hotkeyStartDelay, 0).
    double effectiveHotkeyStartDelay(double outputMultiplier) const;
    // No delay when the key need not stay held and output audio does not ask for one.
    double effectiveStartDelay(double outputMultiplier, bool requireStillHeld) const;

    nlohmann::json toJson() const;
    // A wrongly typed Boolean, number, "language" or "inputDeviceUID" fails the section. The
    // nested sections and enumerations fall back to their defaults; "transforms" too (logged).
    // An unreadable profile is dropped alone and logged by index; a non-list keeps no profiles.
    // Does not validate.
    [[nodiscard]]
    static std::expected<SpeechToTextConfiguration, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const SpeechToTextConfiguration&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::SpeechToTextConfiguration> {
    std::size_t operator()(const quorlane::SpeechToTextConfiguration& value) const noexcept;
};
