#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/Hashing.hpp"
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
        std::size_t seed = std::hash<std::string>{}(r.rawText);
        quorlane::hashCombine(seed, static_cast<std::size_t>(r.backend));
        quorlane::hashCombine(seed, quorlane::hashDouble(r.audioDuration));
        quorlane::hashValue(seed, r.modelVariant);
        quorlane::hashValue(seed, r.detectedLanguage);
        return seed;
    }
};
