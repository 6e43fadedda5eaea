#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// How the dictation hotkey starts and ends a recording.
enum class ActivationMode {
    holdToTalk,   // records while the hotkey is held
    tapToToggle,  // a tap starts; a second tap, or silence when voice activity stops it, ends it
};

template <>
struct EnumNames<ActivationMode> {
    static constexpr std::array entries{
        std::pair{ActivationMode::holdToTalk, std::string_view("holdToTalk")},
        std::pair{ActivationMode::tapToToggle, std::string_view("tapToToggle")},
    };
};

constexpr std::string_view displayName(ActivationMode value) {
    switch (value) {
    case ActivationMode::holdToTalk: return "Hold to talk";
    case ActivationMode::tapToToggle: return "Tap to start";
    }
    std::unreachable();
}

}  // namespace quorlane
