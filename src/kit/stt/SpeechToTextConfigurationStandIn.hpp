#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "kit/config/BluetoothAudioDelayConfiguration.hpp"
#include "kit/config/Modifier.hpp"
#include "kit/config/SpeechToTextBackend.hpp"
#include "kit/config/VADConfig.hpp"
#include "kit/input/HotKey.hpp"
#include "kit/support/EnumNames.hpp"

namespace quorlane {

// Temporary: the part of the dictation settings section that the session logic reads, with the
// section's own field names, nested type names and defaults. When the full settings section
// lands, every use of this name becomes that type and this file goes away.
struct SpeechToTextConfigurationStandIn {
    using Backend = SpeechToTextBackend;
    using VADConfig = quorlane::VADConfig;
    using BluetoothAudioDelayConfiguration = quorlane::BluetoothAudioDelayConfiguration;

    enum class ActivationMode {
        holdToTalk,   // records while the hotkey is held
        tapToToggle,  // a tap starts; a second tap or the voice-activity stop ends it
    };

    enum class InjectStrategy {
        pasteAndRestore,
        accessibility,
        clipboardOnly,
    };

    HotKey hotkey{std::nullopt, Modifier::control | Modifier::option};
    double minimumKeyTime = 0.2;    // seconds
    double hotkeyStartDelay = 0.2;  // seconds
    BluetoothAudioDelayConfiguration bluetoothAudioDelay;
    VADConfig vad;
    ActivationMode activationMode = ActivationMode::holdToTalk;

    bool operator==(const SpeechToTextConfigurationStandIn&) const = default;
};

template <>
struct EnumNames<SpeechToTextConfigurationStandIn::ActivationMode> {
    using E = SpeechToTextConfigurationStandIn::ActivationMode;
    static constexpr std::array entries{
        std::pair{E::holdToTalk, std::string_view("holdToTalk")},
        std::pair{E::tapToToggle, std::string_view("tapToToggle")},
    };
};

template <>
struct EnumNames<SpeechToTextConfigurationStandIn::InjectStrategy> {
    using E = SpeechToTextConfigurationStandIn::InjectStrategy;
    static constexpr std::array entries{
        std::pair{E::pasteAndRestore, std::string_view("pasteAndRestore")},
        std::pair{E::accessibility, std::string_view("accessibility")},
        std::pair{E::clipboardOnly, std::string_view("clipboardOnly")},
    };
};

}  // namespace quorlane
