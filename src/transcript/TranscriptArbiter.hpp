#pragma once

#include <optional>
#include <span>

#include "transcript/TranscriptAnalysis.hpp"
#include "transcript/TranscriptCandidate.hpp"
#include "transcript/TranscriptResolution.hpp"

namespace quorlane {

// Decides, from the transcripts several engines made of one recording, whether there is one text to
// type or the user has to choose: drops results without speech, assesses completeness, groups the
// transcripts that say the same words, and composes a majority consensus when they still disagree.
// Pure; any thread.
namespace TranscriptArbiter {

// Candidates in the order their results arrived. Should a backend appear twice, its first
// transcript with speech counts and the later ones are ignored.
TranscriptAnalysis analyze(std::span<const TranscriptCandidate> candidates);
std::optional<TranscriptResolution> resolve(std::span<const TranscriptCandidate> candidates);

}  // namespace TranscriptArbiter

}  // namespace quorlane
