#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Scheduler.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/Transcribing.hpp"
#include "dictation/TranscriptionExecution.hpp"

namespace quorlane {

// The end of a single-call dictation: stops the recorder, awaits the engine's preparation, then
// transcribes the clip under its time limit and cleans the text. Nothing on any failure; the
// preparation is awaited on every path.
std::optional<std::string> finishDictationTake(AudioCapturing& capture,
                                               TranscriptionExecution::BackgroundPreparation& preparation,
                                               const std::shared_ptr<Transcribing>& transcriber,
                                               std::stop_token stop, const std::shared_ptr<Scheduler>& scheduler);

}  // namespace quorlane
