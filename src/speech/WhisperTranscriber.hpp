#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/Transcribing.hpp"
#include "speech/WhisperRuntime.hpp"

namespace quorlane {

// The on-device Whisper engine: finds a model folder for its model name below the models
// directory (or has the runtime download that variant), loads a pipeline with the production
// compute split, transcribes clips with one fixed set of decoding options and logs the timings of
// every transcription. Clips not at 16000 Hz are resampled first.
class WhisperTranscriber final : public Transcribing {
public:
    WhisperTranscriber(std::string modelName, std::optional<std::string> languageCode,
                       std::shared_ptr<WhisperRuntime> runtime, std::filesystem::path modelsDirectory);

    SpeechToTextBackend backend() const override { return SpeechToTextBackend::whisper; }
    bool prepare(std::stop_token stop) override;
    // True when a pipeline is loaded at the end; failures are logged, never passed on.
    bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override;
    bool fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override;
    void unload() override;
    // From the files on disk alone; never `prepared`.
    SpeechEngineReadiness readiness() override;
    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;
    // The text with the model name as the variant.
    [[nodiscard]] std::expected<SpeechTranscriptResult, SpeechEngineError> transcribeResult(const CapturedAudio& audio,
                                                                              std::stop_token stop) override;

    const std::string& modelName() const { return modelName_; }
    const std::optional<std::string>& languageCode() const { return languageCode_; }
    bool isLoaded() const;

private:
    void logTimings(const std::vector<WhisperTranscriptionResult>& results, double audioDuration, double elapsed) const;

    const std::string modelName_;
    const std::optional<std::string> languageCode_;
    const std::shared_ptr<WhisperRuntime> runtime_;
    const std::filesystem::path modelsDirectory_;

    mutable std::mutex mutex_;
    std::shared_ptr<WhisperPipeline> pipe_;
};

}  // namespace quorlane
