#pragma once

#include <string>

#include "rewrite/TranscriptProcessingConfiguration.hpp"

namespace quorlane {

// What the rewrite review panel hands back when the user resolves it: the text to insert (the
// accepted proposal, the kept original or an edit of either) and the rewrite settings as they
// stood in the panel, which the dictation runtime validates and uses for the rest of the insertion.
struct TranscriptProcessingReviewOutcome {
    std::string text;
    TranscriptProcessingConfiguration configuration;

    bool operator==(const TranscriptProcessingReviewOutcome&) const = default;
};

}  // namespace quorlane
