#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "dictation/Transcribing.hpp"
#include "speech/ParakeetRuntime.hpp"
#include "speech/SpeechEngineLocations.hpp"

namespace quorlane {

// The on-device Parakeet engine (TDT 0.6B v3): has the runtime download, compile and load the
// model into the models directory, builds one recogniser and transcribes finished clips with it
// (resampled to 16000 Hz first when they come at another rate).
class ParakeetTranscriber final : public Transcribing {
public:
    static constexpr std::string_view modelVariant = "parakeet-tdt-0.6b-v3";

    ParakeetTranscriber(std::shared_ptr<ParakeetRuntime> runtime, SpeechEngineLocations locations);

    SpeechToTextBackend backend() const override { return SpeechToTextBackend::parakeet; }
    bool prepare(std::stop_token stop) override;
    // True when a recogniser is loaded at the end; failures are logged, never passed on.
    bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override;
    bool fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override;
    void unload() override;
    // From the files on disk alone; never `prepared`.
    SpeechEngineReadiness readiness() override;
    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;
    [[nodiscard]]
    std::expected<SpeechTranscriptResult, SpeechEngineError> transcribeResult(const CapturedAudio& audio,
                                                                              std::stop_token stop) override;

    // The runtime's default folder, re-rooted into the models directory when it lies below the
    // user's data folder.
    std::filesystem::path modelDirectory() const;
    bool isLoaded() const;

private:
    const std::shared_ptr<ParakeetRuntime> runtime_;
    const SpeechEngineLocations locations_;

    mutable std::mutex mutex_;
    std::shared_ptr<ParakeetRecognizer> manager_;
};

}  // namespace quorlane
