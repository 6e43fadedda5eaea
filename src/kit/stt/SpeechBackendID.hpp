#pragma once

#include <string>
#include <string_view>

namespace quorlane {

// The identity of a speech engine: the raw value of its backend ("appleSpeechAnalyzer", "whisper",
// "parakeet", "nemotron", "localAPI", "remoteAPI"). Transcript analysis only compares and shows it.
using SpeechBackendID = std::string;

// The engine's user-facing name ("Parakeet", "Local API"); an unknown identity shows as itself.
std::string speechBackendDisplayName(std::string_view backend);

}  // namespace quorlane
