/*
 * Serves the Parakeet model from one weights file: checks it on disk, downloads it, loads it and
 * wraps it in a recogniser. SpeechModelFile does the file work and ParakeetModel the inference.
 * Control runs from downloadModels(), which answers the folder, to loadModels(), which answers a
 * model set, to makeRecognizer(), which accepts no other kind of set. A record of the file as
 * loaded travels with the model, so the recogniser can later tell whether the file has changed.
 */
#include "speech/ParakeetConformerRuntime.hpp"

#include <system_error>

#include "base/Log.hpp"
#include "conformer/ConformerWeights.hpp"
#include "conformer/ParakeetModel.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "speech/SpeechModelFile.hpp"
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

// Keeps the model together with the record of the file it came from, because makeRecognizer()
// needs both. The engine sees just the opaque base class.
class ParakeetConformerModels final : public ParakeetModelSet {
public:
    ParakeetConformerModels(std::shared_ptr<ParakeetModel> model, SpeechModelFile::LoadedFile loaded)
        : model(std::move(model)), loaded(std::move(loaded)) {}
    std::shared_ptr<ParakeetModel> model;
    SpeechModelFile::LoadedFile loaded;
};

class ParakeetConformerRecognizer final : public ParakeetRecognizer {
public:
    ParakeetConformerRecognizer(std::shared_ptr<ParakeetModel> model, SpeechModelFile::LoadedFile loaded)
        : model_(std::move(model)), loaded_(std::move(loaded)) {}

    // Compares the file on disk with the record taken at load time; the engine's prepare() asks
    // this before it reuses the recogniser.
    bool modelFileChanged() const override { return SpeechModelFile::changedSince(loaded_); }

    // The decoder state and the language are not used: the model gets the samples and the stop
    // token, and the caller's state stays as it was.
    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> transcribe(std::span<const float> samples, TdtDecoderState&,
                                                             const std::optional<std::string>&,
                                                             std::stop_token stop) override {
        auto transcript = model_->transcribe(samples, stop);
        if (!transcript) {
            // Cancellation keeps its own error type, so callers can tell a stopped take from a
            // failed one. Other failures become code -3.
            if (transcript.error() == ParakeetFailure::cancelled) return std::unexpected(SpeechEngineCancelled{});
            return std::unexpected(parakeetRuntimeFailure(-3, "the transcription failed"));
        }
        return std::move(transcript->text);
    }

private:
    std::shared_ptr<ParakeetModel> model_;
    SpeechModelFile::LoadedFile loaded_;
};

// The description that the SpeechModelFile calls here share. It is static, so the returned
// reference stays valid.
const SpeechModelFile::Runtime& parakeetRuntime() {
    static const SpeechModelFile::Runtime runtime{"ParakeetRuntime", "Parakeet", &parakeetRuntimeLog(),
                                                  std::string(ConformerWeights::reader)};
    return runtime;
}

}  // namespace

ParakeetConformerRuntime::ParakeetConformerRuntime(std::optional<fs::path> userDataDirectory,
                                                   TransportFactory makeTransport, std::string hubBaseURL,
                                                   unsigned threads, std::int64_t expectedBytes)
    : userDataDirectory_(std::move(userDataDirectory)),
      makeTransport_(std::move(makeTransport)),
      hubBaseURL_(std::move(hubBaseURL)),
      threads_(threads),
      expectedBytes_(expectedBytes) {}

// A folder of its own below the runtime's models root; ParakeetTranscriber may re-root it before
// use.
fs::path ParakeetConformerRuntime::defaultModelsDirectory() const {
    return UnavailableParakeetRuntime::runtimeModelsRoot(userDataDirectory_) / "parakeet-tdt-0.6b-v3";
}

// Version and precision are ignored, here as in downloading and loading, because a single file is
// the whole model.
bool ParakeetConformerRuntime::modelsExist(const fs::path& directory, ParakeetModelVersion,
                                           ParakeetEncoderPrecision) const {
    return SpeechModelFile::isWhole(parakeetRuntime(), directory / fileName, expectedBytes_);
}

// Checks the same path and size as modelsExist(), so the two speak of the same file.
std::optional<SpeechEngineReadiness::Problem> ParakeetConformerRuntime::modelProblem(const fs::path& directory) const {
    return SpeechModelFile::problem(parakeetRuntime(), directory / fileName, expectedBytes_);
}

std::expected<fs::path, SpeechEngineError> ParakeetConformerRuntime::downloadModels(
    const fs::path& directory, bool force, ParakeetModelVersion, ParakeetEncoderPrecision,
    const ProgressHandler& onProgress, std::stop_token stop) {
    const LiveModelFileDownloader::HubFile hubFile{hubBaseURL_, std::string(repository), std::string(revision),
                                                   std::string(fileName)};
    // transfers_ belongs to this runtime object, so engines sharing the runtime also share its
    // transfers.
    if (auto obtained = SpeechModelFile::obtain(parakeetRuntime(), hubFile, directory / fileName, expectedBytes_,
                                                expectedBytes_, makeTransport_, onProgress, stop, force,
                                                transfers_.get());
        !obtained)
        return std::unexpected(std::move(obtained.error()));
    // Answers the folder, not the file, since loadModels() appends the file name itself.
    return directory;
}

std::expected<std::shared_ptr<ParakeetModelSet>, SpeechEngineError> ParakeetConformerRuntime::loadModels(
    const fs::path& folder, ParakeetModelVersion, ParakeetEncoderPrecision, const ProgressHandler& onProgress,
    std::stop_token stop) {
    const auto file = folder / fileName;
    // Filled by the load through its pointer, then moved into the set beside the model it
    // describes.
    SpeechModelFile::LoadedFile loaded;
    // Warmed up here, on the preparing thread, rather than in the first take a person waits for,
    // while the file's digest catches up with the read.
    auto model = SpeechModelFile::load(
        parakeetRuntime(), file,
        [&](std::stop_token token, ReadDigest* digest) { return ParakeetModel::load(file, threads_, token, digest); },
        onProgress, stop, true, &loaded, [](const std::shared_ptr<ParakeetModel>& loadedModel) { loadedModel->warmUp(); });
    if (!model) return std::unexpected(std::move(model.error()));
    return std::make_shared<ParakeetConformerModels>(std::move(*model), std::move(loaded));
}

std::expected<std::shared_ptr<ParakeetRecognizer>, SpeechEngineError> ParakeetConformerRuntime::makeRecognizer(
    const ParakeetRecognizerConfiguration& configuration, std::shared_ptr<ParakeetModelSet> models) {
    // The cast gives null both for no set and for a set of another type, so one check refuses
    // both.
    const auto* set = dynamic_cast<const ParakeetConformerModels*>(models.get());
    if (set == nullptr)
        return std::unexpected(SpeechModelFile::failure(parakeetRuntime(), -4, "no Parakeet model is loaded",
                                                        "parakeet recogniser asked for without a loaded model"));
    // Nothing is resampled here: a configuration of 44100 is refused, and the caller must bring
    // its samples to 16000 Hz first.
    if (configuration.sampleRate != 16000)
        return std::unexpected(SpeechModelFile::failure(parakeetRuntime(), -4, "the recogniser takes 16000 Hz samples",
                                                        "parakeet recogniser asked for at another sample rate"));
    // Copies the shared pointer, so the model outlives the set, and recognisers made from one set
    // share its weights. The warm-up already took place in loadModels().
    return std::make_shared<ParakeetConformerRecognizer>(set->model, set->loaded);
}

}  // namespace quorlane
