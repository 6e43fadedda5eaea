#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "dictation/LivePartialTranscribing.hpp"
#include "speech/NemotronRuntime.hpp"
#include "speech/SpeechEngineLocations.hpp"

namespace quorlane {

// The on-device Nemotron streaming engine, the one engine with live partial transcripts. One
// streaming recogniser serves both one-shot transcriptions and the live preview; each starts with
// a reset. Must be owned by a shared_ptr: a live session keeps its engine alive.
class NemotronTranscriber final : public LivePartialTranscribing,
                                  public std::enable_shared_from_this<NemotronTranscriber> {
public:
    NemotronTranscriber(std::shared_ptr<NemotronRuntime> runtime, SpeechEngineLocations locations,
                        NemotronChunkSize chunkSize = NemotronChunkSize::ms1120);

    SpeechToTextBackend backend() const override { return SpeechToTextBackend::nemotron; }
    bool prepare(std::stop_token stop) override;
    // True when a recogniser is loaded at the end; failures are logged, never passed on.
    bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override;
    bool fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override;
    void unload() override;
    // From the files on disk; `prepared` while a recogniser is loaded.
    SpeechEngineReadiness readiness() override;
    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;
    // The text with "nemotron-streaming/<chunk>ms" as the variant.
    [[nodiscard]] std::expected<SpeechTranscriptResult, SpeechEngineError> transcribeResult(const CapturedAudio& audio,
                                                                              std::stop_token stop) override;
    // Loads the recogniser if needed (from a model on disk: it never downloads one) and resets it;
    // partial text, trimmed and never blank, goes to `onPartial` until the session finishes or is
    // cancelled. None when no recogniser loads.
    std::shared_ptr<LivePartialTranscriptionSession> makeLivePartialSession(PartialHandler onPartial,
                                                                             std::stop_token stop) override;

    NemotronChunkSize chunkSize() const { return chunkSize_; }
    // The runtime's models root, re-rooted into the models directory when it lies below the
    // user's data folder.
    std::filesystem::path unifiedCacheDir() const;
    std::filesystem::path modelFolder() const;
    bool isLoaded() const;

private:
    friend class NemotronLivePartialSession;

    std::shared_ptr<NemotronStreamingManager> manager() const;
    void appendLive(const CapturedAudioChunk& chunk);
    void finishLive();
    void cancelLive();

    const std::shared_ptr<NemotronRuntime> runtime_;
    const SpeechEngineLocations locations_;
    const NemotronChunkSize chunkSize_;

    mutable std::mutex mutex_;
    std::shared_ptr<NemotronStreamingManager> manager_;
};

}  // namespace quorlane
