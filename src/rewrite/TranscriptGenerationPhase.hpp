#pragma once

#include <optional>

#include "rewrite/TranscriptProcessingStatus.hpp"

namespace quorlane {

// Where a rewrite panel's request stands: nothing current, one under way, or the status of the
// last one (a rewrite the user stopped shows as cancelled).
struct TranscriptGenerationPhase {
    enum class Kind { idle, running, result };

    Kind kind = Kind::idle;
    TranscriptProcessingStatus status;  // meaningful for result only

    static TranscriptGenerationPhase idle() { return {}; }
    static TranscriptGenerationPhase running() { return {Kind::running, {}}; }
    static TranscriptGenerationPhase result(TranscriptProcessingStatus status) {
        return {Kind::result, std::move(status)};
    }

    bool isRunning() const { return kind == Kind::running; }
    bool operator==(const TranscriptGenerationPhase& other) const {
        return kind == other.kind && (kind != Kind::result || status == other.status);
    }
};

}  // namespace quorlane
