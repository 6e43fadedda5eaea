#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "speech/SpeechModelFile.hpp"
#include "speech/WhisperRuntime.hpp"
#include "whisper/WhisperEncoder.hpp"

namespace quorlane {

struct WhisperModel;
class ComputePool;
class WhisperTokenizer;

// One loaded model with its worker threads. Transcriptions run one at a time; after
// `unloadModels` the weights are released and every transcription fails.
class GgmlWhisperPipeline final : public WhisperPipeline {
public:
    GgmlWhisperPipeline(std::shared_ptr<const WhisperModel> model, unsigned threads,
                        std::optional<SpeechModelFile::LoadedFile> loaded = std::nullopt);
    ~GgmlWhisperPipeline() override;

    [[nodiscard]] std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError> transcribe(
        std::span<const float> samples, const std::optional<WhisperDecodingOptions>& options,
        std::stop_token stop) override;
    // Reads a WAV file and brings it to 16 kHz first.
    [[nodiscard]] std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError> transcribe(
        const std::filesystem::path& audioFile, const std::optional<WhisperDecodingOptions>& options,
        std::stop_token stop) override;
    void unloadModels() override;
    bool modelFileChanged() const override;

private:
    std::mutex mutex_;
    std::shared_ptr<const WhisperModel> model_;
    std::unique_ptr<WhisperTokenizer> tokenizer_;
    std::unique_ptr<ComputePool> pool_;
    WhisperEncoder::Buffers encoderBuffers_;  // reused by every transcription (one at a time)
    const std::optional<SpeechModelFile::LoadedFile> loaded_;
};

}  // namespace quorlane
