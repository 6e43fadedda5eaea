#pragma once

#include <optional>
#include <string>

#include "inference/WireRequest.hpp"
#include "rewrite/TranscriptProcessingStatus.hpp"

namespace quorlane {

// How one rewrite attempt ended. `output` is the text to use: the model's text for changed and
// unchanged, the dictated text for every other status.
struct TranscriptProcessingResult {
    using Status = TranscriptProcessingStatus;

    std::string original;
    std::string output;
    Status status;
    std::optional<std::string> backendLabel;  // the transport asked, when one was

    bool operator==(const TranscriptProcessingResult&) const = default;
};

// What the Rewrite Lab shows of an attempt besides its result.
struct TranscriptProcessingTrace {
    WireRequest request;  // as composed, also when no model was asked
    std::optional<std::string> backendLabel;
    std::optional<std::string> rawResponse;  // the reply's text, when one arrived in time
    double elapsed = 0;                      // seconds from the start of the attempt

    bool operator==(const TranscriptProcessingTrace&) const = default;
};

struct TracedTranscriptProcessingResult {
    TranscriptProcessingResult result;
    TranscriptProcessingTrace trace;

    bool operator==(const TracedTranscriptProcessingResult&) const = default;
};

}  // namespace quorlane
