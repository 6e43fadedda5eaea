/*
 * Defines equality and hashing for a transcript, its decisions and their alternatives. Each level
 * builds on the one below: a transcript compares and hashes its decisions, and a decision its
 * alternatives. Texts are compared by canonical equality, so the hashes must use canonicalHash as
 * well; a plain string hash could give two equal values different hashes and break lookups in
 * unordered containers.
 */
#include "dictation/ConsensusTranscript.hpp"

#include "base/Text.hpp"

namespace quorlane {

namespace {

// Multiplies before the XOR, so order counts: from 0, mixing 1 then 2 gives 1099511628209, but 2
// then 1 gives 2199023256423 (64-bit size_t). Overflow wraps, as unsigned arithmetic does.
std::size_t mix(std::size_t h, std::size_t value) { return h * 1099511628211ULL ^ value; }

std::size_t hashBackends(const std::vector<SpeechToTextBackend>& backends) {
    // Starting from the length, an empty list hashes to 0.
    std::size_t h = backends.size();
    for (const auto& b : backends) h = mix(h, std::hash<SpeechToTextBackend>{}(b));
    return h;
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

bool ConsensusTranscript::operator==(const ConsensusTranscript& other) const {
    // Confidence is compared exactly, with no tolerance.
    return Text::canonicallyEqual(text, other.text) && confidence == other.confidence &&
           contributingBackends == other.contributingBackends &&
           appliedDecisionCount == other.appliedDecisionCount &&
           unresolvedDecisionCount == other.unresolvedDecisionCount && decisions == other.decisions;
}

}  // namespace quorlane


std::size_t std::hash<quorlane::ConsensusAlternative>::operator()(
    const quorlane::ConsensusAlternative& value) const noexcept {
    return quorlane::mix(quorlane::Text::canonicalHash(value.text), quorlane::hashBackends(value.backends));
}

std::size_t std::hash<quorlane::ConsensusDecision>::operator()(const quorlane::ConsensusDecision& value) const noexcept {
    std::size_t h = static_cast<std::size_t>(value.kind);
    h = quorlane::mix(h, std::hash<int>{}(value.pivotSlot));
    h = quorlane::mix(h, quorlane::Text::canonicalHash(value.selectedText));
    h = quorlane::mix(h, std::hash<int>{}(value.requiredVotes));
    // Packs both flags into one value from 0 to 3: a majority without a changed pivot gives 2,
    // both give 3.
    h = quorlane::mix(h, (value.resolvedByMajority ? 2U : 0U) | (value.changedPivot ? 1U : 0U));
    for (const auto& a : value.alternatives) h = quorlane::mix(h, std::hash<quorlane::ConsensusAlternative>{}(a));
    return h;
}

std::size_t std::hash<quorlane::ConsensusTranscript>::operator()(
    const quorlane::ConsensusTranscript& value) const noexcept {
    std::size_t h = quorlane::Text::canonicalHash(value.text);
    // std::hash gives 0.0 and -0.0 the same value, in step with ==.
    h = quorlane::mix(h, std::hash<double>{}(value.confidence));
    h = quorlane::mix(h, quorlane::hashBackends(value.contributingBackends));
    h = quorlane::mix(h, std::hash<int>{}(value.appliedDecisionCount));
    h = quorlane::mix(h, std::hash<int>{}(value.unresolvedDecisionCount));
    for (const auto& d : value.decisions) h = quorlane::mix(h, std::hash<quorlane::ConsensusDecision>{}(d));
    return h;
}
