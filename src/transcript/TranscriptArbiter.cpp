/*
 * Takes a list of transcripts through filtering, assessment, grouping by normalized words and
 * sorting, and stops at the first stage that settles on one text. A single group, or a single
 * credible group among several, counts as agreement. Otherwise the result is diverged, with a
 * composed consensus placed in front when one could be built. The stages are linked by raw
 * pointers into containers that analyze owns, so those containers must not grow or move once
 * pointers into them are taken.
 */
#include "transcript/TranscriptArbiter.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/Text.hpp"
#include "transcript/TranscriptCompletenessAnalyzer.hpp"
#include "transcript/TranscriptConsensusComposer.hpp"
#include "transcript/TranscriptHygiene.hpp"

namespace quorlane {

// Canonical equivalence makes "é" as one code point equal to "e" plus a combining acute accent,
// which a byte comparison would call different.
bool TranscriptResolution::Agreed::operator==(const Agreed& other) const {
    return Text::canonicallyEqual(text, other.text);
}

namespace TranscriptArbiter {

namespace {

using Assessment = TranscriptCompletenessAssessment;

// Needs at least one member, since it reads front() unchecked. The backends are listed fastest
// first, but the text and the warning are picked in the order of members, which is arrival order.
TranscriptGroup engineGroup(const std::vector<const TranscriptCandidate*>& members,
                            const std::unordered_map<SpeechToTextBackend, const Assessment*>& assessmentByBackend) {
    TranscriptGroup group;
    auto sorted = members;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->elapsed < b->elapsed; });
    for (const auto* m : sorted) group.backends.push_back(m->backend);
    group.fastestElapsed = sorted.front()->elapsed;

    // The longest text (in characters) stands for the group; the first of equally long ones.
    group.text = members.front()->text;
    std::size_t longest = Text::graphemeCount(group.text);
    for (const auto* m : members) {
        const std::size_t length = Text::graphemeCount(m->text);
        if (length > longest) {
            longest = length;
            group.text = m->text;
        }
    }

    std::vector<const Assessment*> memberAssessments;
    for (const auto* m : members)
        if (const auto it = assessmentByBackend.find(m->backend); it != assessmentByBackend.end())
            memberAssessments.push_back(it->second);
    // One member that is not suspicious keeps the whole group credible, and so does having no
    // assessment at all; without the empty check, all_of would call such a group suspicious.
    const bool suspicious = !memberAssessments.empty() &&
                            std::all_of(memberAssessments.begin(), memberAssessments.end(), [](const Assessment* a) {
                                return a->status == Assessment::Status::suspicious;
                            });
    group.quality = suspicious ? TranscriptGroup::Quality::suspicious : TranscriptGroup::Quality::credible;
    if (suspicious) group.warning = memberAssessments.front()->userFacingReason();
    group.kind = TranscriptGroup::Kind::engine;
    return group;
}

// Credible before suspicious, then more engines, then faster.
bool presentedBefore(const TranscriptGroup& a, const TranscriptGroup& b) {
    // Quality outranks the number of engines: a credible group of one engine comes before a
    // suspicious group of three.
    if (a.quality != b.quality) return a.quality == TranscriptGroup::Quality::credible;
    if (a.backends.size() != b.backends.size()) return a.backends.size() > b.backends.size();
    return a.fastestElapsed < b.fastestElapsed;
}

}  // namespace

TranscriptAnalysis analyze(std::span<const TranscriptCandidate> candidates) {
    // Only transcripts with speech take part, and each engine once: its first such transcript.
    std::vector<TranscriptCandidate> kept;
    std::unordered_set<SpeechToTextBackend> seen;
    for (const auto& c : candidates)
        if (!seen.contains(c.backend) && TranscriptHygiene::sanitized(c.text, TranscriptHygiene::StockPhrases::keep)) {
            // An engine is marked as seen only once a transcript passes the speech test, so an
            // empty first result does not shut out a later one. The candidate is kept with its own
            // text, not the sanitized one.
            seen.insert(c.backend);
            kept.push_back(c);
        }

    TranscriptAnalysis analysis;
    if (kept.empty()) return analysis;

    analysis.assessments = TranscriptCompletenessAnalyzer::assess(kept, TranscriptCompletenessPolicy::defaultValue());
    std::unordered_map<SpeechToTextBackend, const Assessment*> assessmentByBackend;
    // The map points into analysis.assessments, which must stay unchanged while the groups are
    // built.
    for (const auto& a : analysis.assessments) assessmentByBackend.try_emplace(a.backend, &a);

    std::vector<std::vector<const TranscriptCandidate*>> members;
    std::unordered_map<std::string, std::size_t> groupOfKey;
    for (const auto& c : kept) {
        // members.size() is the index the next new group will get, so a new key and the
        // emplace_back below stay in step. Keys A, B, A give group 0 with the first and third
        // candidates and group 1 with the second.
        const auto [it, inserted] = groupOfKey.try_emplace(TranscriptHygiene::normalize(c.text), members.size());
        if (inserted) members.emplace_back();
        members[it->second].push_back(&c);
    }

    std::vector<TranscriptGroup> groups;
    for (const auto& m : members) groups.push_back(engineGroup(m, assessmentByBackend));

    // A single group is agreed even when it is suspicious; its warning still travels in groups.
    if (groups.size() == 1) {
        analysis.resolution = TranscriptResolution::agreed(groups.front().text);
        analysis.groups = std::move(groups);
        return analysis;
    }

    std::stable_sort(groups.begin(), groups.end(), presentedBefore);

    const auto credible = std::count_if(groups.begin(), groups.end(), [](const TranscriptGroup& g) {
        return g.quality == TranscriptGroup::Quality::credible;
    });
    // The sort has put the one credible group in front, so its text wins over the suspicious ones,
    // which stay in groups. With none credible, or two or more, the code goes on to the consensus.
    if (credible == 1 && static_cast<std::size_t>(credible) < groups.size()) {
        analysis.resolution = TranscriptResolution::agreed(groups.front().text);
        analysis.groups = std::move(groups);
        return analysis;
    }

    analysis.consensus = TranscriptConsensusComposer::compose(kept, analysis.assessments);
    if (analysis.consensus) {
        TranscriptGroup consensusGroup;
        consensusGroup.backends = analysis.consensus->contributingBackends;
        consensusGroup.text = analysis.consensus->text;
        // The fastest time over all kept candidates, not just over the contributing backends.
        consensusGroup.fastestElapsed =
            std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.elapsed < b.elapsed; })
                ->elapsed;
        consensusGroup.kind = TranscriptGroup::Kind::consensus;
        consensusGroup.quality = TranscriptGroup::Quality::credible;
        consensusGroup.consensusEvidence = analysis.consensus;
        groups.insert(groups.begin(), std::move(consensusGroup));
    }
    // Must come before the move below, which empties groups.
    analysis.resolution = TranscriptResolution::diverged(groups);
    analysis.groups = std::move(groups);
    return analysis;
}

std::optional<TranscriptResolution> resolve(std::span<const TranscriptCandidate> candidates) {
    return analyze(candidates).resolution;
}

}  // namespace TranscriptArbiter

}  // namespace quorlane
