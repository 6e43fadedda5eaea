/*
 * Runs the last steps of a single-call take in order, giving up at the first one that yields
 * nothing.
 */
#include "dictation/DictationTakeFinish.hpp"

#include "transcript/TranscriptHygiene.hpp"

namespace quorlane {

std::optional<std::string> finishDictationTake(AudioCapturing& capture,
                                               TranscriptionExecution::BackgroundPreparation& preparation,
                                               const std::shared_ptr<Transcribing>& transcriber,
                                               std::stop_token stop, const std::shared_ptr<Scheduler>& scheduler) {
    auto clip = capture.stopAndFinalize();
    // Asked before the clip is checked, so the preparation is awaited even when the recorder
    // returned nothing.
    const bool ready = preparation.ready();
    if (!clip || !ready) return std::nullopt;

    // The samples are moved into a shared, read-only clip, so the transcription can hold on to
    // them without a copy.
    auto text = TranscriptionExecution::complete(std::make_shared<const CapturedAudio>(std::move(*clip)), transcriber,
                                                 TranscriptionTimeoutProfile::singleEngine, stop, scheduler);
    if (!text) return std::nullopt;
    return TranscriptHygiene::sanitized(*text, TranscriptHygiene::StockPhrases::drop);
}

}  // namespace quorlane
