#pragma once

#include <optional>
#include <vector>

#include "transcript/ConsensusTranscript.hpp"
#include "transcript/TranscriptCompletenessAssessment.hpp"
#include "transcript/TranscriptGroup.hpp"
#include "transcript/TranscriptResolution.hpp"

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
