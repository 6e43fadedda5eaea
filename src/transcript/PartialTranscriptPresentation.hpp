#pragma once

#include <string>

namespace quorlane {

// A live partial transcript split for display: settled leading words drawn steadily, the
// changing tail drawn differently.
struct PartialTranscriptPresentation {
    std::string committed;   // the settled words, with the white space after the last of them
    std::string tentative;   // the rest
    std::string hypothesis;  // the whole (normalised, possibly shortened) text

    std::string text() const { return committed + tentative; }

    bool operator==(const PartialTranscriptPresentation&) const = default;
};

}  // namespace quorlane
