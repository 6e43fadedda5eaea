#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// The features that record from the one microphone.
enum class AudioCaptureOwner {
    dictation,
    windowSearchVoice,  // the spoken window-search query
    diagnostic,         // the microphone test in the settings
};

template <>
struct EnumNames<AudioCaptureOwner> {
    static constexpr std::array<std::pair<AudioCaptureOwner, std::string_view>, 3> entries{{
        {AudioCaptureOwner::dictation, "dictation"},
        {AudioCaptureOwner::windowSearchVoice, "windowSearchVoice"},
        {AudioCaptureOwner::diagnostic, "diagnostic"},
    }};
};

}  // namespace quorlane
