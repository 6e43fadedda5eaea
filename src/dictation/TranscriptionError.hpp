#pragma once

#include <string>
#include <variant>

#include "dictation/SpeechEngineError.hpp"
#include "dictation/TranscriptionTimedOutError.hpp"

namespace quorlane {

// Why a transcription under a time limit produced no text: the engine's own error (a cancelled
// caller included), or the limit.
struct TranscriptionError {
    std::variant<SpeechEngineError, TranscriptionTimedOutError> reason;

    std::string description() const;
    bool isTimeout() const { return std::holds_alternative<TranscriptionTimedOutError>(reason); }
    bool isCancellation() const;

    bool operator==(const TranscriptionError&) const = default;
};

}  // namespace quorlane
