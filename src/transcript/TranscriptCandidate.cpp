/*
 * Defines equality and hashing for candidates as a matching pair: both use the same five fields
 * and treat canonically equivalent texts as one, so equal candidates get equal hashes in unordered
 * containers.
 */
#include "transcript/TranscriptCandidate.hpp"

#include "base/Hashing.hpp"
#include "base/Text.hpp"

namespace quorlane {

bool TranscriptCandidate::operator==(const TranscriptCandidate& other) const {
    return backend == other.backend && Text::canonicallyEqual(text, other.text) && elapsed == other.elapsed &&
           audioDuration == other.audioDuration && recognition == other.recognition;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::TranscriptCandidate>::operator()(
    const quorlane::TranscriptCandidate& candidate) const noexcept {
    std::size_t seed = std::hash<quorlane::SpeechToTextBackend>{}(candidate.backend);
    // A plain string hash would give canonically equivalent texts different hashes although
    // operator== calls them equal.
    quorlane::hashCombine(seed, quorlane::Text::canonicalHash(candidate.text));
    quorlane::hashValue(seed, candidate.elapsed);
    quorlane::hashValue(seed, candidate.audioDuration);
    quorlane::hashValue(seed, candidate.recognition);
    return seed;
}
