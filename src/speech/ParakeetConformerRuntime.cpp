#include "speech/ParakeetConformerRuntime.hpp"

#include <system_error>

#include "base/Log.hpp"
#include "conformer/ParakeetModel.hpp"
#include "models/HubFileRecord.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelDownloadFailure.hpp"
#include "speech/UnavailableParakeetRuntime.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {

SpeechEngineError parakeetRuntimeFailure(int code, std::string description) {
    return SpeechEngineFailure{"ParakeetRuntime", code, std::move(description)};
}

spdlog::logger& parakeetRuntimeLog() {
    static spdlog::logger& logger = Log::category("stt.parakeet");
    return logger;
}

class ParakeetConformerModels final : public ParakeetModelSet {
public:
    explicit ParakeetConformerModels(std::shared_ptr<ParakeetModel> model) : model(std::move(model)) {}
    std::shared_ptr<ParakeetModel> model;
};

class ParakeetConformerRecognizer final : public ParakeetRecognizer {
public:
    explicit ParakeetConformerRecognizer(std::shared_ptr<ParakeetModel> model) : model_(std::move(model)) {}

    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> transcribe(std::span<const float> samples, TdtDecoderState&,
                                                             const std::optional<std::string>&,
                                                             std::stop_token stop) override {
        auto transcript = model_->transcribe(samples, stop);
        if (!transcript) {
            if (transcript.error() == ParakeetFailure::cancelled) return std::unexpected(SpeechEngineCancelled{});
            return std::unexpected(parakeetRuntimeFailure(-3, "the transcription failed"));
        }
        return std::move(transcript->text);
    }

private:
    std::shared_ptr<ParakeetModel> model_;
};

constexpr std::string_view damagedFileReason = "the Parakeet model file was damaged and has been removed; download it again";

}  // namespace

ParakeetConformerRuntime::ParakeetConformerRuntime(std::optional<fs::path> userDataDirectory,
                                                   TransportFactory makeTransport, std::string hubBaseURL,
                                                   unsigned threads, std::int64_t expectedBytes)
    : userDataDirectory_(std::move(userDataDirectory)),
      makeTransport_(std::move(makeTransport)),
      hubBaseURL_(std::move(hubBaseURL)),
      threads_(threads),
      expectedBytes_(expectedBytes) {}

fs::path ParakeetConformerRuntime::defaultModelsDirectory() const {
    return UnavailableParakeetRuntime::runtimeModelsRoot(userDataDirectory_) / "parakeet-tdt-0.6b-v3";
}

bool ParakeetConformerRuntime::modelsExist(const fs::path& directory, ParakeetModelVersion,
                                           ParakeetEncoderPrecision) const {
    return HubFileRecord::judge(directory / fileName, expectedBytes_) == HubFileRecord::Verdict::complete;
}

std::optional<std::string> ParakeetConformerRuntime::modelProblem(const fs::path& directory) const {
    if (HubFileRecord::judge(directory / fileName, expectedBytes_) != HubFileRecord::Verdict::damaged) return std::nullopt;
    return "the Parakeet model file is incomplete — download it again";
}

std::expected<fs::path, SpeechEngineError> ParakeetConformerRuntime::downloadModels(
    const fs::path& directory, bool force, ParakeetModelVersion, ParakeetEncoderPrecision,
    const ProgressHandler& onProgress, std::stop_token stop) {
    const auto file = directory / fileName;
    const auto verdict = HubFileRecord::judge(file, expectedBytes_);
    if (!force && verdict == HubFileRecord::Verdict::complete) return directory;
    if (verdict == HubFileRecord::Verdict::damaged) {
        // Cut short or changed since it was fetched: it is replaced as a whole.
        parakeetRuntimeLog().warn("parakeet model file {} is not the size the Hub listed; fetching it again", file.string());
        HubFileRecord::remove(file);
    }
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) return std::unexpected(parakeetRuntimeFailure(-1, "cannot create the model folder: " + error.message()));
    if (onProgress) onProgress({0, ParakeetRuntimeProgress::Phase::listing, 0, 1, {}});
    const ModelDownloadProgressReporter reporter{[&onProgress](const ModelDownloadProgress& progress) {
        if (!onProgress || progress.phase != ModelDownloadProgress::Phase::downloading) return;
        onProgress({progress.fractionCompleted.value_or(0), ParakeetRuntimeProgress::Phase::downloading, 0, 1, {}});
    }};
    const LiveModelFileDownloader::HubFile hubFile{hubBaseURL_, std::string(repository), std::string(revision),
                                                   std::string(fileName)};
    const auto transport = makeTransport_();
    const auto downloaded =
        LiveModelFileDownloader::downloadVerified(hubFile, file, expectedBytes_, *transport, reporter, stop);
    if (!downloaded) {
        if (downloaded.error().kind == LiveModelFileDownloadError::Kind::cancelled)
            return std::unexpected(SpeechEngineCancelled{});
        parakeetRuntimeLog().warn("parakeet model download failed: {}", downloaded.error().description());
        return std::unexpected(parakeetRuntimeFailure(-1, ModelDownloadFailure::of(downloaded.error()).reason()));
    }
    // The Hub's size and digest were checked as the file arrived; the record keeps them, so the
    // file is judged by what the Hub listed, whatever size was published when this was built.
    if (!HubFileRecord::write(file, {downloaded->bytes, downloaded->sha256}))
        parakeetRuntimeLog().warn("could not record the Hub's listing beside {}", file.string());
    if (onProgress) onProgress({1, ParakeetRuntimeProgress::Phase::downloading, 1, 1, {}});
    return directory;
}

std::expected<std::shared_ptr<ParakeetModelSet>, SpeechEngineError> ParakeetConformerRuntime::loadModels(
    const fs::path& folder, ParakeetModelVersion, ParakeetEncoderPrecision, const ProgressHandler& onProgress,
    std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
    if (onProgress) onProgress({0, ParakeetRuntimeProgress::Phase::compiling, 1, 1, "Parakeet TDT 0.6B v3"});
    const auto file = folder / fileName;
    auto model = ParakeetModel::load(file, threads_);
    if (!model) {
        // A file that does not load is of no use: the next preparation fetches it again.
        HubFileRecord::remove(file);
        parakeetRuntimeLog().error("parakeet model file removed, it does not load: {}", model.error().detail);
        return std::unexpected(parakeetRuntimeFailure(-2, std::string(damagedFileReason)));
    }
    return std::make_shared<ParakeetConformerModels>(std::move(*model));
}

std::expected<std::shared_ptr<ParakeetRecognizer>, SpeechEngineError> ParakeetConformerRuntime::makeRecognizer(
    const ParakeetRecognizerConfiguration& configuration, std::shared_ptr<ParakeetModelSet> models) {
    const auto* set = dynamic_cast<const ParakeetConformerModels*>(models.get());
    if (set == nullptr) return std::unexpected(parakeetRuntimeFailure(-4, "no Parakeet model is loaded"));
    if (configuration.sampleRate != 16000)
        return std::unexpected(parakeetRuntimeFailure(-4, "the recogniser takes 16000 Hz samples"));
    // Here, on the preparing thread, rather than in the first take a person waits for.
    set->model->warmUp();
    return std::make_shared<ParakeetConformerRecognizer>(set->model);
}

}  // namespace quorlane
