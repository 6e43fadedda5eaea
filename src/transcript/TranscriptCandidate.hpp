#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "models/SpeechToTextBackend.hpp"
#include "transcript/SpeechTranscriptResult.hpp"

namespace quorlane {

// One engine's finished transcript of a recording. A list of candidates holds at most one per
// backend.
struct TranscriptCandidate {
    SpeechToTextBackend backend = SpeechToTextBackend::appleSpeechAnalyzer;
    std::string text;     // already cleaned of non-speech tags
    double elapsed = 0;   // seconds the engine took
    std::optional<double> audioDuration;  // seconds of transcribed audio
    std::optional<SpeechTranscriptResult> recognition;  // carried through, never read here

    // Texts compare by canonical equivalence.
    bool operator==(const TranscriptCandidate& other) const;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::TranscriptCandidate> {
    std::size_t operator()(const quorlane::TranscriptCandidate& candidate) const noexcept;
};
