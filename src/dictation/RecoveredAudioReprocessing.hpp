#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "dictation/CapturedAudio.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "transcript/TranscriptCandidate.hpp"
#include "transcript/TranscriptGroup.hpp"
#include "dictation/Transcribing.hpp"
#include "models/ModelStatus.hpp"

namespace quorlane {

// Transcribing a kept dictation clip again, outside the dictation runtime: fresh engines from the
// clip's own settings, run side by side under time limits, their usable texts gathered in the
// order they finish. Each engine reaches its model the way a take does (EnginePreparation): the
// limit counts loading only, and its statuses and its reason for a failure are told. Blocking;
// call it off the main thread.
namespace RecoveredAudioReprocessing {

using EngineFactory = std::function<std::shared_ptr<Transcribing>(
    SpeechToTextBackend backend, const APIEndpointConfig& api, const std::optional<std::string>& language)>;

inline constexpr double readinessLimitSeconds = 5;
// A race's preparation limits with a quarter more room: nothing else competes here.
double preparationLimit(SpeechToTextBackend backend);

// Where the engines' model statuses go (downloading, then ready or failed), from any thread, and
// what their preparation runs on.
struct ModelReach {
    std::function<void(SpeechToTextBackend, ModelStatus)> onModelStatus;
    std::shared_ptr<const Clock> clock = Clock::system();
    std::shared_ptr<Scheduler> scheduler = Scheduler::system();
    // In place of preparationLimit() (tests shorten it).
    std::optional<double> preparationLimitSeconds;
};

struct Gathered {
    std::vector<TranscriptCandidate> candidates;  // in the order the engines finished
    // The engines' own accounts of a failed preparation or transcription, in the order they failed.
    std::vector<std::string> failureReasons;
};

// One engine with the recorded endpoint, or in hyper mode one per downloaded on-device engine.
std::vector<std::shared_ptr<Transcribing>> engines(const SpeechToTextConfiguration& configuration,
                                                   const EngineFactory& factory,
                                                   const std::function<bool(SpeechToTextBackend)>& isDownloaded);

// Every engine on the clip at once; an engine that is not ready (with `installedOnly`), fails
// to prepare, fails, times out or hears nothing contributes no candidate.
Gathered candidates(const std::vector<std::shared_ptr<Transcribing>>& engines, std::shared_ptr<const CapturedAudio> clip,
                    bool installedOnly, std::stop_token stop = {}, const ModelReach& reach = {});

// The backends asked that appear in none of the groups.
std::vector<SpeechToTextBackend> missingBackends(const std::vector<std::shared_ptr<Transcribing>>& engines,
                                                 const std::vector<TranscriptGroup>& groups);

}  // namespace RecoveredAudioReprocessing

}  // namespace quorlane
