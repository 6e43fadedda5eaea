#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "dictation/CapturedAudio.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "transcript/TranscriptCandidate.hpp"
#include "transcript/TranscriptGroup.hpp"
#include "dictation/Transcribing.hpp"

namespace quorlane {

// Transcribing a kept dictation clip again, outside the dictation runtime: fresh engines from the
// clip's own settings, run side by side under time limits, their usable texts gathered in the
// order they finish. Blocking; call it off the main thread.
namespace RecoveredAudioReprocessing {

using EngineFactory = std::function<std::shared_ptr<Transcribing>(
    SpeechToTextBackend backend, const APIEndpointConfig& api, const std::optional<std::string>& language)>;

inline constexpr double readinessLimitSeconds = 5;
// A race's preparation limits with a quarter more room: nothing else competes here.
double preparationLimit(SpeechToTextBackend backend);

// One engine with the recorded endpoint, or in hyper mode one per downloaded on-device engine.
std::vector<std::shared_ptr<Transcribing>> engines(const SpeechToTextConfiguration& configuration,
                                                   const EngineFactory& factory,
                                                   const std::function<bool(SpeechToTextBackend)>& isDownloaded);

// Every engine on the clip at once; an engine that is not ready (with `installedOnly`), fails
// to prepare, fails, times out or hears nothing contributes nothing.
std::vector<TranscriptCandidate> candidates(const std::vector<std::shared_ptr<Transcribing>>& engines,
                                            std::shared_ptr<const CapturedAudio> clip, bool installedOnly,
                                            std::stop_token stop = {});

// The backends asked that appear in none of the groups.
std::vector<SpeechToTextBackend> missingBackends(const std::vector<std::shared_ptr<Transcribing>>& engines,
                                                 const std::vector<TranscriptGroup>& groups);

}  // namespace RecoveredAudioReprocessing

}  // namespace quorlane
