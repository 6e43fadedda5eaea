#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/HTTPTransport.hpp"
#include "speech/ModelFileTransfers.hpp"
#include "speech/WhisperRuntime.hpp"

namespace quorlane {

// The Whisper runtime of this build: Whisper inference of our own on the CPU (OpenBLAS for the
// matrix products) over ggml-format weights. A variant is one file, "ggml-<variant>.bin", fetched
// from the Hub repository into <download base>/models/<organisation>/<repository>/, kept only
// with the Hub's size and SHA-256, and judged, loaded and (when it does not load) dealt with as
// the other engines' files are (`SpeechModelFile`); a pipeline loads it whole into memory.
class GgmlWhisperRuntime final : public WhisperRuntime {
public:
    using TransportFactory = std::function<std::shared_ptr<HTTPDownloading>()>;

    // `hubBaseURL`: where "<repository>/resolve/main/<file>" is fetched from (no trailing "/").
    // `threads`: how many cores a pipeline computes on; 0 for all that the process may use.
    GgmlWhisperRuntime(TransportFactory makeTransport, std::string hubBaseURL, unsigned threads = 0);

    bool isAvailable() const override { return true; }
    [[nodiscard]] std::expected<std::filesystem::path, SpeechEngineError> downloadModel(
        const std::string& variant, const std::filesystem::path& downloadBase, bool useBackgroundSession,
        const std::string& repository, const ProgressHandler& onProgress, std::stop_token stop) override;
    // Loads the weights file of the configured folder, or of the folder found (or, with
    // `download`, fetched) for the model name.
    [[nodiscard]] std::expected<std::shared_ptr<WhisperPipeline>, SpeechEngineError> makePipeline(
        const WhisperPipelineConfiguration& configuration, const ProgressHandler& onProgress,
        std::stop_token stop) override;
    std::optional<SpeechEngineReadiness::Problem> modelProblem(const std::filesystem::path& file) const override;
    std::string deviceName() const override;
    int maximumTokenContext() const override { return 224; }
    std::vector<std::string> unhonouredOptions(const WhisperDecodingOptions& options) const override;

private:
    TransportFactory makeTransport_;
    // One transfer of the model file, whichever of its engines asks.
    std::shared_ptr<ModelFileTransfers> transfers_ = std::make_shared<ModelFileTransfers>();
    std::string hubBaseURL_;
    unsigned threads_;
};

}  // namespace quorlane
