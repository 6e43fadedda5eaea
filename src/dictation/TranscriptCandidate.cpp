/*
 * Defines when two candidates count as the same and hashes them to match, so they can serve as
 * keys in unordered containers. Texts are compared and hashed in canonical form.
 */
#include "dictation/TranscriptCandidate.hpp"

#include "base/Text.hpp"

namespace quorlane {

bool TranscriptCandidate::operator==(const TranscriptCandidate& other) const {
    return backend == other.backend && Text::canonicallyEqual(text, other.text) && elapsed == other.elapsed &&
           audioDuration == other.audioDuration && recognition == other.recognition;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::TranscriptCandidate>::operator()(
    const quorlane::TranscriptCandidate& candidate) const noexcept {
    std::size_t h = std::hash<quorlane::SpeechToTextBackend>{}(candidate.backend);
    // A plain string hash here could give two equal candidates different hashes and break lookups.
    h = h * 31 + quorlane::Text::canonicalHash(candidate.text);
    h = h * 31 + std::hash<double>{}(candidate.elapsed);
    h = h * 31 + std::hash<std::optional<double>>{}(candidate.audioDuration);
    h = h * 31 + std::hash<std::optional<quorlane::SpeechTranscriptResult>>{}(candidate.recognition);
    return h;
}
