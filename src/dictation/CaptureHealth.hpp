#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// Health of a running capture, as the dictation indicator shows it.
enum class CaptureHealth {
    starting,     // before a capture has delivered a usable buffer
    listening,    // right after the first usable buffer
    interrupted,  // the heartbeat stalled or the input route was interrupted (once per capture)
    recovering,   // the dictation runtime restarts the input
    failed,       // the input could not be restarted
};

template <>
struct EnumNames<CaptureHealth> {
    static constexpr std::array<std::pair<CaptureHealth, std::string_view>, 5> entries{{
        {CaptureHealth::starting, "starting"},
        {CaptureHealth::listening, "listening"},
        {CaptureHealth::interrupted, "interrupted"},
        {CaptureHealth::recovering, "recovering"},
        {CaptureHealth::failed, "failed"},
    }};
};

// The text shown for a health state.
constexpr std::string_view label(CaptureHealth health) {
    switch (health) {
        case CaptureHealth::starting: return "Starting microphone\u2026";
        case CaptureHealth::listening: return "Listening";
        case CaptureHealth::interrupted: return "Input interrupted";
        case CaptureHealth::recovering: return "Recovering microphone\u2026";
        case CaptureHealth::failed: return "Microphone unavailable";
    }
    std::unreachable();
}

}  // namespace quorlane
