/*
 * Supplies the default behaviour an engine inherits when it overrides only the pure virtual calls.
 * The defaults lean on one another through virtual dispatch: fetching goes to the reporting
 * prepare, which goes to the plain one, so an override at any step is picked up by those before
 * it.
 */
#include "dictation/Transcribing.hpp"

namespace quorlane {

bool Transcribing::prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    onProgress.report(ModelDownloadProgress(ModelDownloadProgress::Phase::loading, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    return prepare(stop);
}

bool Transcribing::fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    return prepare(onProgress, stop);
}

SpeechEngineReadiness Transcribing::readiness() {
    // Answers from constants without touching the engine, so it cannot block.
    return {std::nullopt, SpeechEngineReadiness::Assets::unknown, false, std::string(uncheckedReadinessDetail)};
}

std::expected<SpeechTranscriptResult, SpeechEngineError> Transcribing::transcribeResult(const CapturedAudio& audio,
                                                                                          std::stop_token stop) {
    auto text = transcribe(audio, stop);
    // The engine's error passes through unchanged; no partial result is built.
    if (!text) return std::unexpected(std::move(text.error()));
    return SpeechTranscriptResult{std::move(*text), backend(), audio.duration, std::nullopt, std::nullopt};
}

}  // namespace quorlane
