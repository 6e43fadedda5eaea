#pragma once

#include <string_view>

#include "dictation/SpeechEngineError.hpp"

namespace quorlane {

// What the on-device runtimes of this build answer: they are not part of it.
namespace UnavailableSpeechRuntime {

inline constexpr std::string_view message = "runtime not available in this build";

inline SpeechEngineError error(std::string_view runtime) {
    return SpeechEngineFailure{std::string(runtime), -1, std::string(message)};
}

}  // namespace UnavailableSpeechRuntime

}  // namespace quorlane
