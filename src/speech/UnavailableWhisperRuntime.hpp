#pragma once

#include "speech/WhisperRuntime.hpp"

namespace quorlane {

// The Whisper runtime of this build: none. Every download and load fails with "runtime not
// available in this build", at once and without touching the network or the disk.
class UnavailableWhisperRuntime final : public WhisperRuntime {
public:
    bool isAvailable() const override { return false; }
    [[nodiscard]] std::expected<std::filesystem::path, SpeechEngineError> downloadModel(const std::string&,
                                                                          const std::filesystem::path&, bool,
                                                                          const std::string&, const ProgressHandler&,
                                                                          std::stop_token) override;
    [[nodiscard]]
    std::expected<std::shared_ptr<WhisperPipeline>, SpeechEngineError> makePipeline(const WhisperPipelineConfiguration&,
                                                                                     const ProgressHandler&,
                                                                                     std::stop_token) override;
    std::string deviceName() const override;
    int maximumTokenContext() const override { return 224; }
};

}  // namespace quorlane
