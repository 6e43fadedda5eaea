/*
 * Defines equality and hashing for the consensus types, from a single alternative up to the whole
 * transcript. Texts are compared by canonical equivalence, so the hashes take them through
 * Text::canonicalHash and not byte by byte. Each hash mixes in the same fields that its operator==
 * compares; a field added to one side has to be weighed for the other, since equal values must
 * hash alike.
 */
#include "transcript/ConsensusTranscript.hpp"

#include "base/Hashing.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// Starting from the size lets the length of the list count as well as its elements; an empty list
// gives 0.
std::size_t hashBackends(const std::vector<SpeechToTextBackend>& backends) {
    std::size_t seed = backends.size();
    for (const auto& b : backends) hashValue(seed, b);
    return seed;
}

}  // namespace

bool ConsensusAlternative::operator==(const ConsensusAlternative& other) const {
    return Text::canonicallyEqual(text, other.text) && backends == other.backends;
}

bool ConsensusDecision::operator==(const ConsensusDecision& other) const {
    return kind == other.kind && pivotSlot == other.pivotSlot &&
           Text::canonicallyEqual(selectedText, other.selectedText) && requiredVotes == other.requiredVotes &&
           resolvedByMajority == other.resolvedByMajority && changedPivot == other.changedPivot &&
           alternatives == other.alternatives;
}

// Confidence is compared exactly, with no tolerance, and decisions must match in order as well as
// in content.
bool ConsensusTranscript::operator==(const ConsensusTranscript& other) const {
    return Text::canonicallyEqual(text, other.text) && confidence == other.confidence &&
           contributingBackends == other.contributingBackends &&
           appliedDecisionCount == other.appliedDecisionCount &&
           unresolvedDecisionCount == other.unresolvedDecisionCount && decisions == other.decisions;
}

}  // namespace quorlane


std::size_t std::hash<quorlane::ConsensusAlternative>::operator()(
    const quorlane::ConsensusAlternative& value) const noexcept {
    std::size_t seed = quorlane::Text::canonicalHash(value.text);
    quorlane::hashCombine(seed, quorlane::hashBackends(value.backends));
    return seed;
}

std::size_t std::hash<quorlane::ConsensusDecision>::operator()(const quorlane::ConsensusDecision& value) const noexcept {
    using quorlane::hashCombine, quorlane::hashValue;
    std::size_t seed = static_cast<std::size_t>(value.kind);
    hashValue(seed, value.pivotSlot);
    // hashCombine takes a finished hash, while hashValue is given the field itself; the text needs
    // the first form so that two spellings equal under operator== give the same seed.
    hashCombine(seed, quorlane::Text::canonicalHash(value.selectedText));
    hashValue(seed, value.requiredVotes);
    hashValue(seed, value.resolvedByMajority);
    hashValue(seed, value.changedPivot);
    for (const auto& a : value.alternatives) hashValue(seed, a);
    return seed;
}

std::size_t std::hash<quorlane::ConsensusTranscript>::operator()(
    const quorlane::ConsensusTranscript& value) const noexcept {
    using quorlane::hashCombine, quorlane::hashValue;
    std::size_t seed = quorlane::Text::canonicalHash(value.text);
    hashValue(seed, value.confidence);
    hashCombine(seed, quorlane::hashBackends(value.contributingBackends));
    hashValue(seed, value.appliedDecisionCount);
    hashValue(seed, value.unresolvedDecisionCount);
    for (const auto& d : value.decisions) hashValue(seed, d);
    return seed;
}
