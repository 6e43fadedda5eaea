/*
 * Names, compares and hashes the rows of a comparison. Equality and hash go together: both take
 * the texts by canonical equivalence, so rows that differ just in how accents are composed are
 * equal and hash alike.
 */
#include "transcript/TranscriptGroup.hpp"

#include "base/Hashing.hpp"
#include "base/Text.hpp"

namespace quorlane {

std::string TranscriptGroup::displayNames() const {
    if (kind == Kind::consensus) return "Consensus";
    std::string out;
    for (const auto& backend : backends) {
        if (!out.empty()) out += ", ";
        out += displayName(backend);
    }
    return out;
}

bool TranscriptGroup::operator==(const TranscriptGroup& other) const {
    // Presence is compared first, so the other warning is read only when both rows hold one.
    const bool warningsEqual = warning.has_value() == other.warning.has_value() &&
                               (!warning || Text::canonicallyEqual(*warning, *other.warning));
    return backends == other.backends && Text::canonicallyEqual(text, other.text) &&
           fastestElapsed == other.fastestElapsed && kind == other.kind && quality == other.quality &&
           warningsEqual && consensusEvidence == other.consensusEvidence;
}

}  // namespace quorlane

// Covers the fields that operator== compares. A field hashed here but left out there would give
// equal rows different hashes and break unordered containers.
std::size_t std::hash<quorlane::TranscriptGroup>::operator()(const quorlane::TranscriptGroup& group) const noexcept {
    using quorlane::hashCombine, quorlane::hashValue;
    std::size_t seed = quorlane::Text::canonicalHash(group.text);
    for (const auto& b : group.backends) hashValue(seed, b);
    hashValue(seed, group.fastestElapsed);
    hashCombine(seed, static_cast<std::size_t>(group.kind));
    hashCombine(seed, static_cast<std::size_t>(group.quality));
    if (group.warning) hashCombine(seed, quorlane::Text::canonicalHash(*group.warning));
    hashValue(seed, group.consensusEvidence);
    return seed;
}
