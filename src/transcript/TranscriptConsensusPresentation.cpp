/*
 * Words the consensus outcome for display. The summary function reports the consensus group if one
 * carries evidence, and otherwise explains its absence from the number of credible engines and
 * groups. The evidenceDetail function turns the logged decisions into one line per decision, and
 * summary uses it for its own detail text.
 */
#include "transcript/TranscriptConsensusPresentation.hpp"

#include <set>

#include <fmt/format.h>

namespace quorlane {

namespace {

std::string joinedNames(const std::vector<SpeechToTextBackend>& backends) {
    std::string out;
    for (const auto backend : backends) {
        if (!out.empty()) out += ", ";
        out += displayName(backend);
    }
    return out;
}

// An empty text means a dropped word or, in a gap, that nothing was inserted.
std::string readingOrDeletion(const std::string& text) { return text.empty() ? "[deletion]" : text; }

}  // namespace

TranscriptConsensusPresentation::Summary TranscriptConsensusPresentation::summary(
    std::span<const TranscriptGroup> groups) {
    for (const auto& group : groups) {
        if (group.kind != TranscriptGroup::Kind::consensus) continue;
        // A consensus group without evidence ends the search, and the messages for a missing
        // consensus below apply.
        if (!group.consensusEvidence) break;
        const auto& evidence = *group.consensusEvidence;
        const int applied = evidence.appliedDecisionCount;
        std::string text = fmt::format(
            "Consensus available — {} majority-backed edit{} from {} engines. Select ◆ Consensus to use it; every "
            "original remains below.",
            applied, applied == 1 ? "" : "s", evidence.contributingBackends.size());
        if (const int unresolved = evidence.unresolvedDecisionCount; unresolved > 0) {
            text += fmt::format(" {} unresolved position{} left unchanged.", unresolved, unresolved == 1 ? " was" : "s were");
        }
        return {text, true, evidenceDetail(evidence, false)};
    }
    // A set, so an engine found in several groups counts once. Three credible engines in one group
    // give "not needed"; the same three spread over two groups give "no consensus proposal".
    std::set<SpeechToTextBackend> credibleEngines;
    int credibleGroups = 0;
    for (const auto& group : groups) {
        if (group.kind != TranscriptGroup::Kind::engine || group.quality != TranscriptGroup::Quality::credible) continue;
        ++credibleGroups;
        credibleEngines.insert(group.backends.begin(), group.backends.end());
    }
    if (credibleEngines.size() >= 3 && credibleGroups == 1) {
        return {"Consensus not needed — the credible engines already agree on one transcript.", false, std::nullopt};
    }
    if (credibleEngines.size() >= 3) {
        return {"No consensus proposal — the engines did not form a useful majority-backed composite. Choose an "
                "attributed engine result below.",
                false, std::nullopt};
    }
    return {"Consensus not available — it requires at least three credible engine results.", false, std::nullopt};
}

std::optional<std::string> TranscriptConsensusPresentation::evidenceDetail(
    const std::optional<ConsensusTranscript>& consensus, bool forRow) {
    if (!consensus || consensus->decisions.empty()) return std::nullopt;
    std::string out;
    for (const auto& decision : consensus->decisions) {
        if (!out.empty()) out += "\n";
        out += fmt::format("Slot {}: ", decision.pivotSlot);
        // The flag changes only the wording for unresolved slots; the alternatives are listed the
        // same way in both forms.
        out += decision.resolvedByMajority ? "majority chose " : (forRow ? "unresolved; pivot kept " : "unresolved; kept ");
        out += readingOrDeletion(decision.selectedText) + " — ";
        bool first = true;
        for (const auto& alternative : decision.alternatives) {
            // Separates the alternatives, each followed by the engines that voted for it, for
            // example "five: X, Y; nine: Z".
            if (!first) out += "; ";
            first = false;
            out += readingOrDeletion(alternative.text) + ": " + joinedNames(alternative.backends);
        }
    }
    return out;
}

}  // namespace quorlane
