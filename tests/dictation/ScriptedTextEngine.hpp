/*
 * A speech engine for tests that answers from replaceable function objects and counts calls in
 * atomics, so they can be read while another thread is working. The function objects themselves
 * have no lock and should be set before the engine is shared.
 */
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <string>

#include "dictation/Transcribing.hpp"

namespace quorlane::test {

// An engine whose preparation and transcription run scripts the test sets; it counts the calls.
class ScriptedTextEngine final : public Transcribing {
public:
    explicit ScriptedTextEngine(SpeechToTextBackend backend = SpeechToTextBackend::whisper) : backend_(backend) {}

    std::function<bool(std::stop_token)> onPrepare = [](std::stop_token) { return true; };
    // When set, the preparation with reports runs this instead (a download's reports, say).
    std::function<bool(const ModelDownloadProgressReporter&, std::stop_token)> onPrepareReporting;
    // The default succeeds with a fixed text. An empty std::function would throw when called, so
    // an engine left as it is still works.
    std::function<std::expected<std::string, SpeechEngineError>(const CapturedAudio&, std::stop_token)> onTranscribe =
        [](const CapturedAudio&, std::stop_token) { return std::string("heard"); };
    std::atomic<int> prepareCalls{0};
    std::atomic<int> transcribeCalls{0};
    std::atomic<int> unloadCalls{0};

    SpeechToTextBackend backend() const override { return backend_; }
    using Transcribing::prepare;
    bool prepare(std::stop_token stop) override {
        ++prepareCalls;
        return onPrepare(stop);
    }
    bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override {
        // Decided before counting, because the base overload may come back through the plain
        // prepare, which counts for itself.
        if (!onPrepareReporting) return Transcribing::prepare(onProgress, stop);
        ++prepareCalls;
        return onPrepareReporting(onProgress, stop);
    }
    void unload() override { ++unloadCalls; }
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token stop) override {
        // Counted before the script runs, so a call that is still blocked already shows.
        ++transcribeCalls;
        return onTranscribe(audio, stop);
    }

private:
    SpeechToTextBackend backend_;
};

}  // namespace quorlane::test
