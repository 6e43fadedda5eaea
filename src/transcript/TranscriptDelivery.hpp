#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transcript/SpeechTranscriptResult.hpp"

namespace quorlane {

// What was finally delivered for one dictation.
struct TranscriptDelivery {
    std::vector<SpeechTranscriptResult> sources;  // the engine results that fed it
    std::string sanitizedText;                    // after transcript cleaning
    std::string transformedText;                  // after the rule-based transforms
    std::string acceptedText;                     // what was inserted
    std::int64_t inputInterruptionCount = 0;      // input interruptions during the take

    bool operator==(const TranscriptDelivery&) const = default;
};

}  // namespace quorlane
