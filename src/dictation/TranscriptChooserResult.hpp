#pragma once

#include <set>
#include <string>
#include <vector>

#include "rewrite/TranscriptProcessingConfiguration.hpp"

namespace quorlane {

// What the transcript chooser answers when the user chooses: the chosen row's text as it will be
// typed (cleaned by the options that are on), every row's text as edited, the edited rows and
// the rewrite settings left in the panel.
struct TranscriptChooserResult {
    std::string text;
    int selectedIndex = 0;
    std::vector<std::string> candidateTexts;
    std::set<int> editedIndices;
    TranscriptProcessingConfiguration processingConfiguration;

    bool operator==(const TranscriptChooserResult&) const = default;
};

}  // namespace quorlane
