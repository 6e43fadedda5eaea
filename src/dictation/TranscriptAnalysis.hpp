#pragma once

#include <optional>
#include <vector>

#include "dictation/ConsensusTranscript.hpp"
#include "dictation/TranscriptCompletenessAssessment.hpp"
#include "dictation/TranscriptGroup.hpp"
#include "dictation/TranscriptResolution.hpp"

namespace quorlane {

// Everything an arbitration found.
struct TranscriptAnalysis {
    std::optional<TranscriptResolution> resolution;  // none when no candidate holds speech
    std::vector<TranscriptGroup> groups;             // presentation order, the consensus first
    std::vector<TranscriptCompletenessAssessment> assessments;
    std::optional<ConsensusTranscript> consensus;    // only when the engines diverged

    bool operator==(const TranscriptAnalysis&) const = default;
};

}  // namespace quorlane
