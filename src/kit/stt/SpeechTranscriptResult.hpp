/*
 * Holds one engine's transcription as a plain value that can be compared and used as a key in
 * unordered containers.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "kit/stt/SpeechBackendID.hpp"

namespace quorlane {

// One engine's full transcription result.
struct SpeechTranscriptResult {
    std::string rawText;
    SpeechBackendID backend;
    double audioDuration = 0;  // seconds
    std::optional<std::string> modelVariant;
    std::optional<std::string> detectedLanguage;

    bool operator==(const SpeechTranscriptResult&) const = default;
};

}  // namespace quorlane

// Equal results must hash alike, so only fields that take part in equality may be mixed in; here
// that is all five. Multiplying by 31 before each addition makes the position of a field count.
template <>
struct std::hash<quorlane::SpeechTranscriptResult> {
    std::size_t operator()(const quorlane::SpeechTranscriptResult& r) const noexcept {
        std::size_t h = std::hash<std::string>{}(r.rawText);
        h = h * 31 + std::hash<std::string>{}(r.backend);
        h = h * 31 + std::hash<double>{}(r.audioDuration);
        h = h * 31 + std::hash<std::optional<std::string>>{}(r.modelVariant);
        h = h * 31 + std::hash<std::optional<std::string>>{}(r.detectedLanguage);
        return h;
    }
};
