#pragma once

#include <map>
#include <span>

#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// The model status to show for the dictation feature and for each engine once the engines are
// unloaded: a model on disk is `unknown` (present, not loaded), never `ready`.
struct SttEngineStatusSummary {
    ModelStatus feature = ModelStatus::unknown();
    std::map<SpeechToTextBackend, ModelStatus> perEngine;

    // Asks the test once per listed engine; the feature is `notDownloaded` as soon as one engine is.
    static SttEngineStatusSummary summarize(std::span<const SpeechToTextBackend> engines,
                                            const SpeechModelDownloadedTest& isDownloaded);

    bool operator==(const SttEngineStatusSummary&) const = default;
};

}  // namespace quorlane
