#pragma once

#include <string>

#include "rewrite/TranscriptProcessingStatus.hpp"

namespace quorlane {

// The fixed wording, symbol and tone in which the rewrite panels show how a rewrite ended.
// `systemImage` is a symbol name; the user interface maps it to an icon of the desktop theme.
struct TranscriptProcessingStatusPresentation {
    enum class Tone { positive, neutral, warning };

    std::string message;
    std::string systemImage;
    Tone tone = Tone::neutral;
    bool preservesOriginal = true;  // false only when the model's proposal replaces the text

    TranscriptProcessingStatusPresentation() = default;
    TranscriptProcessingStatusPresentation(std::string message, std::string systemImage, Tone tone,
                                           bool preservesOriginal);
    explicit TranscriptProcessingStatusPresentation(const TranscriptProcessingStatus& status);

    bool operator==(const TranscriptProcessingStatusPresentation&) const = default;
};

}  // namespace quorlane
