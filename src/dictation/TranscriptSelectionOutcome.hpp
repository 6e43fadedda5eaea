#pragma once

#include <string>

#include "rewrite/TranscriptProcessingConfiguration.hpp"

namespace quorlane {

// What the transcript chooser hands back when the user picks among diverging transcripts: the
// chosen text (after any edit there) and the rewrite settings as they stood in the chooser. The
// dictation runtime validates those settings and uses them for this one insertion.
struct TranscriptSelectionOutcome {
    std::string text;
    TranscriptProcessingConfiguration processingConfiguration;

    bool operator==(const TranscriptSelectionOutcome&) const = default;
};

}  // namespace quorlane
