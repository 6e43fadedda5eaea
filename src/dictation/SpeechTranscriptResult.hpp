#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// One engine's answer for one clip.
struct SpeechTranscriptResult {
    std::string rawText;  // before any cleaning
    SpeechToTextBackend backend = SpeechToTextBackend::appleSpeechAnalyzer;  // the engine that produced it
    double audioDuration = 0;                       // seconds of the clip
    std::optional<std::string> modelVariant;        // the model the engine used, when it knows it
    std::optional<std::string> detectedLanguage;

    bool operator==(const SpeechTranscriptResult&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::SpeechTranscriptResult> {
    std::size_t operator()(const quorlane::SpeechTranscriptResult& r) const noexcept {
        std::size_t h = std::hash<std::string>{}(r.rawText);
        h = h * 31 + static_cast<std::size_t>(r.backend);
        // 0.0 and -0.0 compare equal, so they must hash alike.
        h = h * 31 + std::hash<double>{}(r.audioDuration == 0 ? 0.0 : r.audioDuration);
        h = h * 31 + std::hash<std::optional<std::string>>{}(r.modelVariant);
        h = h * 31 + std::hash<std::optional<std::string>>{}(r.detectedLanguage);
        return h;
    }
};
