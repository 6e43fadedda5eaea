#pragma once

#include <filesystem>
#include <optional>

#include "speech/ParakeetRuntime.hpp"

namespace quorlane {

// The Parakeet runtime of this build: none. Its folders are where such a runtime would
// keep its models below the user's data folder; nothing is ever present, and every download, load
// and transcription fails with "runtime not available in this build" without touching the network.
class UnavailableParakeetRuntime final : public ParakeetRuntime {
public:
    explicit UnavailableParakeetRuntime(std::optional<std::filesystem::path> userDataDirectory);

    bool isAvailable() const override { return false; }
    std::filesystem::path defaultModelsDirectory() const override;
    bool modelsExist(const std::filesystem::path&, ParakeetModelVersion, ParakeetEncoderPrecision) const override {
        return false;
    }
    [[nodiscard]]
    std::expected<std::filesystem::path, SpeechEngineError> downloadModels(const std::filesystem::path&, bool,
                                                                           ParakeetModelVersion, ParakeetEncoderPrecision,
                                                                           const ProgressHandler&,
                                                                           std::stop_token) override;
    [[nodiscard]]
    std::expected<std::shared_ptr<ParakeetModelSet>, SpeechEngineError> loadModels(const std::filesystem::path&,
                                                                                   ParakeetModelVersion,
                                                                                   ParakeetEncoderPrecision,
                                                                                   const ProgressHandler&,
                                                                                   std::stop_token) override;
    [[nodiscard]] std::expected<std::shared_ptr<ParakeetRecognizer>, SpeechEngineError> makeRecognizer(
        const ParakeetRecognizerConfiguration&, std::shared_ptr<ParakeetModelSet>) override;

    // Where such a runtime keeps its models: <data>/speech-runtime/models.
    static std::filesystem::path runtimeModelsRoot(const std::optional<std::filesystem::path>& userDataDirectory);

private:
    std::optional<std::filesystem::path> userDataDirectory_;
};

}  // namespace quorlane
