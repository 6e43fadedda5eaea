/*
 * Names a group for display and defines its equality, with a hash that follows the same rules.
 * Text and warning count in canonical form in both, so equal groups land in the same bucket.
 */
#include "dictation/TranscriptGroup.hpp"

#include "base/Text.hpp"

namespace quorlane {

std::string TranscriptGroup::displayNames() const {
    // A consensus is named as such, whatever backends it lists; other groups join their backends'
    // names with commas, and no backends give an empty string.
    if (kind == Kind::consensus) return "Consensus";
    std::string out;
    for (const auto& backend : backends) {
        if (!out.empty()) out += ", ";
        out += displayName(backend);
    }
    return out;
}

bool TranscriptGroup::operator==(const TranscriptGroup& other) const {
    // Presence is compared first, so neither warning is dereferenced unless both exist; two absent
    // warnings are equal.
    const bool warningsEqual = warning.has_value() == other.warning.has_value() &&
                               (!warning || Text::canonicallyEqual(*warning, *other.warning));
    return backends == other.backends && Text::canonicallyEqual(text, other.text) &&
           fastestElapsed == other.fastestElapsed && kind == other.kind && quality == other.quality &&
           warningsEqual && consensusEvidence == other.consensusEvidence;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::TranscriptGroup>::operator()(const quorlane::TranscriptGroup& group) const noexcept {
    std::size_t h = quorlane::Text::canonicalHash(group.text);
    for (const auto& b : group.backends) h = h * 31 + std::hash<quorlane::SpeechToTextBackend>{}(b);
    h = h * 31 + std::hash<double>{}(group.fastestElapsed);
    // Kind and quality are packed into one step; a collision costs time only, as equality compares
    // them separately.
    h = h * 31 + static_cast<std::size_t>(group.kind) * 2 + static_cast<std::size_t>(group.quality);
    if (group.warning) h = h * 31 + quorlane::Text::canonicalHash(*group.warning);
    if (group.consensusEvidence) h = h * 31 + std::hash<quorlane::ConsensusTranscript>{}(*group.consensusEvidence);
    return h;
}
