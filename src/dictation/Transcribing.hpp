#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "dictation/CapturedAudio.hpp"
#include "dictation/SpeechEngineError.hpp"
#include "dictation/SpeechEngineReadiness.hpp"
#include "models/ModelDownloadProgress.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "transcript/SpeechTranscriptResult.hpp"

namespace quorlane {

// One speech engine. Every call but backend() may block: make them off the main thread. The
// application only ever holds engines wrapped by ManagedTranscriber, which lets one operation
// run at a time; readiness() alone must be answerable at any moment, from any thread.
class Transcribing {
public:
    virtual ~Transcribing() = default;

    virtual SpeechToTextBackend backend() const = 0;

    // Makes the engine ready (loads, and for downloadable engines fetches, its model); true when
    // it can transcribe now.
    virtual bool prepare(std::stop_token stop) = 0;
    // The same, reporting progress. By default: one `loading` report, then prepare(stop).
    virtual bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop);

    // Brings the engine's model files to disk and checks them, without loading them (a download
    // the person asked for from the Models pane: loading is for takes); true when they are whole.
    // By default, for engines with nothing to fetch: prepare(onProgress, stop).
    virtual bool fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop);

    // Releases the loaded model. By default nothing.
    virtual void unload() {}

    // Whether the engine could run now, without preparing anything. By default: nothing checked.
    virtual SpeechEngineReadiness readiness();

    // The text of one finished clip. A stop request reaches the engine's work through `stop`.
    [[nodiscard]] virtual std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio,
                                                                     std::stop_token stop) = 0;
    // The same as a result record. By default built from transcribe(): this engine's backend, the
    // clip's duration, no model variant or language.
    [[nodiscard]]
    virtual std::expected<SpeechTranscriptResult, SpeechEngineError> transcribeResult(const CapturedAudio& audio,
                                                                                      std::stop_token stop);

    static constexpr std::string_view uncheckedReadinessDetail = "Preparation has not been checked.";
};

}  // namespace quorlane
