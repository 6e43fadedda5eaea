#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "transcript/ConsensusTranscript.hpp"
#include "transcript/TranscriptCandidate.hpp"
#include "transcript/TranscriptCompletenessAssessment.hpp"

namespace quorlane {

// Composes one transcript from what a strict majority of three or more trusted engines heard: every
// transcript is aligned word by word to the pivot (the one that agrees most with all the others),
// and at every pivot word and every gap the reading of more than half the engines wins. Pure; any
// thread.
namespace TranscriptConsensusComposer {

// The most words a transcript may have to take part.
inline constexpr std::size_t maximumAlignedWords = 512;

// None when fewer than three engines are eligible (suspicious ones are left out), when a transcript
// is too long or holds no word, or when the majority would change nothing in the pivot.
std::optional<ConsensusTranscript> compose(std::span<const TranscriptCandidate> candidates,
                                           std::span<const TranscriptCompletenessAssessment> assessments);

}  // namespace TranscriptConsensusComposer

}  // namespace quorlane
