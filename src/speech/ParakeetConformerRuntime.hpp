#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/HTTPTransport.hpp"
#include "speech/ModelFileTransfers.hpp"
#include "speech/ParakeetRuntime.hpp"

namespace quorlane {

// The Parakeet runtime of this build: our own FastConformer TDT inference on the CPU
// (`conformer`) over NVIDIA's 8-bit GGUF file "parakeet-tdt-0.6b-v3.q8_0.gguf" of the Hub
// repository "nvidia/parakeet-tdt-0.6b-v3", fetched whole into the model folder and kept only
// when its size and SHA-256 are the ones the Hub reports. A file that does not load is removed
// only when its content is proved wrong (`SpeechModelFile`), so the next preparation downloads
// it again.
class ParakeetConformerRuntime final : public ParakeetRuntime {
public:
    using TransportFactory = std::function<std::shared_ptr<HTTPDownloading>()>;

    static constexpr std::string_view repository = "nvidia/parakeet-tdt-0.6b-v3";
    static constexpr std::string_view fileName = "parakeet-tdt-0.6b-v3.q8_0.gguf";
    // The published size: the expected size shown before a download, and the one a file fetched
    // before the Hub's listing was recorded beside it is judged by.
    static constexpr std::int64_t fileBytes = 713'975'456;
    // The repository revision the file is fetched from.
    static constexpr std::string_view revision = "main";

    // `hubBaseURL`: where "<repository>/resolve/<revision>/<file>" is fetched from; `threads`: the
    // cores a transcription computes on, 0 for all that the process may use.
    // `expectedBytes`: the published size (tests serve smaller models).
    ParakeetConformerRuntime(std::optional<std::filesystem::path> userDataDirectory, TransportFactory makeTransport,
                             std::string hubBaseURL, unsigned threads = 0, std::int64_t expectedBytes = fileBytes);

    bool isAvailable() const override { return true; }
    std::filesystem::path defaultModelsDirectory() const override;
    // The weights file is there at the size the Hub listed when it was fetched.
    bool modelsExist(const std::filesystem::path& directory, ParakeetModelVersion version,
                     ParakeetEncoderPrecision precision) const override;
    std::optional<SpeechEngineReadiness::Problem> modelProblem(const std::filesystem::path& directory) const override;
    [[nodiscard]] std::expected<std::filesystem::path, SpeechEngineError> downloadModels(
        const std::filesystem::path& directory, bool force, ParakeetModelVersion version,
        ParakeetEncoderPrecision precision, const ProgressHandler& onProgress, std::stop_token stop) override;
    [[nodiscard]] std::expected<std::shared_ptr<ParakeetModelSet>, SpeechEngineError> loadModels(
        const std::filesystem::path& folder, ParakeetModelVersion version, ParakeetEncoderPrecision precision,
        const ProgressHandler& onProgress, std::stop_token stop) override;
    // Warms the model up first with a short silent clip (off the main thread, as preparation is).
    [[nodiscard]] std::expected<std::shared_ptr<ParakeetRecognizer>, SpeechEngineError> makeRecognizer(
        const ParakeetRecognizerConfiguration& configuration, std::shared_ptr<ParakeetModelSet> models) override;

private:
    std::optional<std::filesystem::path> userDataDirectory_;
    TransportFactory makeTransport_;
    // One transfer of the model file, whichever of its engines asks.
    std::shared_ptr<ModelFileTransfers> transfers_ = std::make_shared<ModelFileTransfers>();
    std::string hubBaseURL_;
    unsigned threads_;
    std::int64_t expectedBytes_;
};

}  // namespace quorlane
