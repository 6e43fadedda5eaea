#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/config/SpeechToTextBackend.hpp"

namespace quorlane {

// Temporary: the speech-engine records that the dictation session carries without reading them
// (beyond the accepted text of a delivery), with the engine layer's own field names. When the
// engine layer lands, every use of these names becomes its types and this file goes away.

// One engine's full result for a clip.
struct SpeechTranscriptResultStandIn {
    std::string rawText;
    SpeechToTextBackend backend = SpeechToTextBackend::appleSpeechAnalyzer;
    double audioDuration = 0;  // seconds
    std::optional<std::string> modelVariant;
    std::optional<std::string> detectedLanguage;

    bool operator==(const SpeechTranscriptResultStandIn&) const = default;
};

// What was delivered for one dictation.
struct TranscriptDeliveryStandIn {
    std::vector<SpeechTranscriptResultStandIn> sources;
    std::string sanitizedText;
    std::string transformedText;
    std::string acceptedText;
    std::int64_t inputInterruptionCount = 0;

    bool operator==(const TranscriptDeliveryStandIn&) const = default;
};

// A live partial transcript split for display.
struct PartialTranscriptPresentationStandIn {
    std::string committed;
    std::string tentative;
    std::string hypothesis;

    bool operator==(const PartialTranscriptPresentationStandIn&) const = default;
};

}  // namespace quorlane
