#pragma once

#include <optional>
#include <string>

#include "base/UUID.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"

namespace quorlane {

// The speech settings one take runs with, and the profile they came from.
struct ResolvedDictationProfile {
    SpeechToTextConfiguration configuration;  // validated
    std::optional<UUID> profileID;            // none when no profile applied
    std::optional<std::string> profileName;   // as stored, untrimmed

    bool operator==(const ResolvedDictationProfile&) const = default;
};

}  // namespace quorlane
