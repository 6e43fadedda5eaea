#pragma once

#include <optional>
#include <span>
#include <string>

#include "transcript/ConsensusTranscript.hpp"
#include "transcript/TranscriptGroup.hpp"

namespace quorlane {

// The texts with which the transcript chooser explains the engines' majority consensus: the
// summary above the options and the evidence lines of the tooltips.
namespace TranscriptConsensusPresentation {

struct Summary {
    std::string text;
    bool isAvailable = false;          // a consensus with evidence is offered
    std::optional<std::string> detail;  // the evidence lines
    bool operator==(const Summary&) const = default;
};

Summary summary(std::span<const TranscriptGroup> groups);
// One line per voted position; none without decisions. The chooser's rows word an unresolved
// position as "pivot kept", the summary as "kept".
std::optional<std::string> evidenceDetail(const std::optional<ConsensusTranscript>& consensus, bool forRow);

}  // namespace TranscriptConsensusPresentation

}  // namespace quorlane
