#pragma once

#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Scheduler.hpp"
#include "dictation/CapturedAudio.hpp"
#include "dictation/Transcribing.hpp"
#include "dictation/TranscriptionError.hpp"
#include "dictation/TranscriptionTimeoutProfile.hpp"
#include "models/ModelDownloadProgress.hpp"
#include "transcript/SpeechTranscriptResult.hpp"

namespace quorlane {

// The engine contract under time limits: what every caller on the road of a dictation uses.
// Each call blocks until the engine answers, its limit elapses or `stop` is requested, whichever
// comes first; the engine's work then winds down on its own, holding the engine and the clip.
namespace TranscriptionExecution {

// The engine's prepare(onProgress) under its preparation limit (`limitSeconds` in its place when
// given), which counts loading only: the time a transfer keeps reporting bytes does not count
// (PreparationTimeLimit). False on any failure, on the limit and on a stop request.
bool prepare(std::shared_ptr<Transcribing> engine, TranscriptionTimeoutProfile profile,
             ModelDownloadProgressReporter onProgress, std::stop_token stop = {},
             const std::shared_ptr<Scheduler>& scheduler = Scheduler::system(),
             std::optional<double> limitSeconds = std::nullopt);

// prepare() started on the shared pool, for a caller that does something else meanwhile (records).
// ready() waits for its answer; a preparation nobody asked about is awaited when the handle goes
// away, so no caller leaves one behind. The wait is bounded by the preparation limit (or `stop`).
class BackgroundPreparation {
public:
    BackgroundPreparation(std::shared_ptr<Transcribing> engine, TranscriptionTimeoutProfile profile,
                          ModelDownloadProgressReporter onProgress, std::stop_token stop,
                          std::shared_ptr<Scheduler> scheduler = Scheduler::system());
    ~BackgroundPreparation();
    BackgroundPreparation(const BackgroundPreparation&) = delete;
    BackgroundPreparation& operator=(const BackgroundPreparation&) = delete;

    // What prepare() answered; call it once.
    bool ready();

private:
    std::future<bool> answer_;
};

// The clip's text under its transcription limit. A stop already requested fails at once; a clip
// of digital silence answers the empty text without asking the engine (a clip without samples
// still goes to the engine).
[[nodiscard]] std::expected<std::string, TranscriptionError> complete(std::shared_ptr<const CapturedAudio> audio,
                                                        std::shared_ptr<Transcribing> engine,
                                                        TranscriptionTimeoutProfile profile, std::stop_token stop = {},
                                                        const std::shared_ptr<Scheduler>& scheduler = Scheduler::system());

// The same as a result record; digital silence gives an empty text with the engine's backend and
// the clip's duration.
[[nodiscard]] std::expected<SpeechTranscriptResult, TranscriptionError> completeResult(
    std::shared_ptr<const CapturedAudio> audio, std::shared_ptr<Transcribing> engine,
    TranscriptionTimeoutProfile profile, std::stop_token stop = {},
    const std::shared_ptr<Scheduler>& scheduler = Scheduler::system());

}  // namespace TranscriptionExecution

}  // namespace quorlane
