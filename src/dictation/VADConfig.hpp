#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include "base/JsonFwd.hpp"

namespace quorlane {

// Tuning of voice-activity detection, which ends a recording once the speaker falls silent.
// Spoken window-search queries and tap-to-toggle dictation have separate safety caps, so a
// normal dictation is never cut at the short query limit. Times in seconds.
struct VADConfig {
    bool enabled = true;                 // stop tap-to-toggle dictation on silence
    double silenceTimeout = 0.6;         // silence before the recording stops
    double maxDuration = 10;             // cap on a spoken query
    double dictationMaxDuration = 300;   // cap on a tap-to-toggle dictation
    double onsetRMS = 0.008;             // RMS energy that starts speech
    double minSpeech = 0.2;              // shortest speech accepted
    double speechSensitivity = 3.0;      // higher hears speech sooner
    double silenceSensitivity = 1.6;     // higher calls silence sooner

    static const VADConfig& defaultValue();

    // Bounds every number; minSpeech never exceeds maxDuration and silenceSensitivity stays
    // at least 0.2 below speechSensitivity. Not-a-number becomes the lower bound.
    VADConfig validated() const;
    bool isValid() const { return validated() == *this; }

    nlohmann::json toJson() const;
    // Missing keys and nulls keep the default; any wrongly typed value fails the record.
    // Does not validate.
    [[nodiscard]] static std::expected<VADConfig, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const VADConfig&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::VADConfig> {
    std::size_t operator()(const quorlane::VADConfig& value) const noexcept;
};
