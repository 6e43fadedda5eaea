/*
 * Turns a captured clip into text with a Parakeet recogniser that is kept for later takes.
 * prepare() runs the runtime's steps in order: fetch the files, load the model set, build the
 * recogniser, and publish it in manager_ at the end. transcribe() prepares on demand, copies the
 * shared pointer under the mutex and works without the lock, so a long take does not hold up
 * unload(). readiness() looks at the files and loads nothing.
 */
#include "speech/ParakeetTranscriber.hpp"

#include <utility>

#include "base/Log.hpp"
#include "base/Text.hpp"
#include "dictation/CanonicalAudio.hpp"
#include "speech/EngineMemory.hpp"
#include "speech/SpeechModelFile.hpp"

namespace quorlane {

namespace {

spdlog::logger& parakeetLog() {
    static spdlog::logger& logger = Log::category("stt.parakeet");
    return logger;
}

// Passed to each runtime call below, so that checking, fetching and loading ask for the same
// model.
constexpr auto version = ParakeetModelVersion::v3;
constexpr auto precision = ParakeetEncoderPrecision::int8;

}  // namespace

ParakeetTranscriber::ParakeetTranscriber(std::shared_ptr<ParakeetRuntime> runtime, SpeechEngineLocations locations)
    : runtime_(std::move(runtime)), locations_(std::move(locations)) {}

// Fetching and the readiness checks both go through this path, so they look at the same folder.
std::filesystem::path ParakeetTranscriber::modelDirectory() const {
    return locations_.rerooted(runtime_->defaultModelsDirectory());
}

bool ParakeetTranscriber::isLoaded() const {
    std::lock_guard lock(mutex_);
    return manager_ != nullptr;
}

bool ParakeetTranscriber::prepare(std::stop_token stop) {
    return prepare(ModelDownloadProgressReporter::discarding(), stop);
}

bool ParakeetTranscriber::prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    if (isLoaded()) {
        {
            // Checks the pointer again, because unload() may have cleared it since isLoaded()
            // released the lock. In that case the model is simply loaded anew.
            std::lock_guard lock(mutex_);
            if (manager_ && !manager_->modelFileChanged()) return true;
        }
        // Damaged, mended by a download or replaced: a take never runs on what is no longer there.
        parakeetLog().info("parakeet model file changed since it was loaded; loading it again");
        unload();
    }
    EngineMemory::holdAllocatorThresholds();
    const auto forward = [&onProgress](const SpeechRuntimeProgress& progress) {
        onProgress.report(progress.modelDownloadProgress());
    };
    // Returns false on both paths, so each failing step can end prepare() with one return. A
    // cancellation is logged but not reported as a failure.
    const auto failed = [&onProgress](const SpeechEngineError& error) {
        if (isCancellation(error)) {
            parakeetLog().info("parakeet preparation cancelled");
            return false;
        }
        // The runtime logged it where it arose, with its technical account.
        onProgress.reportFailure(describe(error));
        return false;
    };
    auto folder = runtime_->downloadModels(modelDirectory(), false, version, precision, forward, stop);
    if (!folder) return failed(folder.error());
    // Loads from the folder the download answered, not from modelDirectory() worked out a second
    // time.
    auto models = runtime_->loadModels(*folder, version, precision, forward, stop);
    // Not by a preparation that may fetch nothing (a prewarm): it says the file is damaged.
    if (!models && onProgress.mayDownload && SpeechModelFile::mendsByFetching(models.error())) {
        // Our own copy was damaged: a fresh one mends it, as a preparation ahead of use would.
        parakeetLog().info("parakeet model file was damaged; fetching it again");
        // The repair is tried once: if the fresh copy does not load either, the check below
        // reports it instead of fetching again.
        folder = runtime_->downloadModels(modelDirectory(), false, version, precision, forward, stop);
        if (!folder) return failed(folder.error());
        models = runtime_->loadModels(*folder, version, precision, forward, stop);
    }
    if (!models) return failed(models.error());
    // Reports full progress once the model set is loaded; building the recogniser comes after it
    // and can still fail.
    onProgress.report(ModelDownloadProgress(ModelDownloadProgress::Phase::loading, 1.0, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt));
    auto recognizer = runtime_->makeRecognizer(ParakeetRecognizerConfiguration{16000}, std::move(*models));
    if (!recognizer) return failed(recognizer.error());
    {
        // Published last, so isLoaded() turns true only for a recogniser that is ready to use.
        std::lock_guard lock(mutex_);
        manager_ = std::move(*recognizer);
    }
    parakeetLog().info("parakeet model ready");
    return true;
}

// Fetches the files without loading them; manager_ is left alone, so a loaded recogniser stays in
// use.
bool ParakeetTranscriber::fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    const auto folder = runtime_->downloadModels(
        modelDirectory(), false, version, precision,
        [&onProgress](const SpeechRuntimeProgress& progress) { onProgress.report(progress.modelDownloadProgress()); },
        stop);
    if (folder) return true;
    if (isCancellation(folder.error())) parakeetLog().info("parakeet download cancelled");
    else onProgress.reportFailure(describe(folder.error()));
    return false;
}

void ParakeetTranscriber::unload() {
    {
        // Clears the engine's reference alone: a running take holds its own copy, and the
        // recogniser lives until that is dropped.
        std::lock_guard lock(mutex_);
        manager_.reset();
    }
    EngineMemory::returnFreed();
    // Why (idle, a switch of engine, the runtime's stop) is the caller's to say.
    parakeetLog().info("parakeet model unloaded");
}

// Judged from the files, whether or not a recogniser is loaded.
SpeechEngineReadiness ParakeetTranscriber::readiness() {
    if (runtime_->isAvailable() && runtime_->modelsExist(modelDirectory(), version, precision))
        return {std::nullopt, SpeechEngineReadiness::Assets::present, false,
                "Parakeet v3 components and vocabulary are present; preparation remains a separate check."};
    SpeechEngineReadiness missing{std::nullopt, SpeechEngineReadiness::Assets::missing, false,
                                  "Parakeet v3 components or vocabulary are missing."};
    // modelsExist() is false for an absent and for an unusable file alike; the problem tells them
    // apart, and stays empty when the file is simply not there.
    if (runtime_->isAvailable()) missing.problem = runtime_->modelProblem(modelDirectory());
    return missing;
}

std::expected<std::string, SpeechEngineError> ParakeetTranscriber::transcribe(const CapturedAudio& audio,
                                                                             std::stop_token stop) {
    // The result is not checked here, since the null check below catches a failed or cancelled
    // load.
    if (!isLoaded()) prepare(ModelDownloadProgressReporter::discarding(), stop);
    std::shared_ptr<ParakeetRecognizer> recognizer;
    {
        std::lock_guard lock(mutex_);
        recognizer = manager_;  // kept for this whole transcription, whatever unload() does meanwhile
    }
    if (!recognizer) return std::unexpected(SpeechEngineFailure{"ParakeetTranscriber", -1, "Parakeet model not loaded"});
    const auto clip = CanonicalAudio::resampled(audio);
    if (!clip)
        return std::unexpected(SpeechEngineFailure{"ParakeetTranscriber", -2, "the clip cannot be resampled to 16000 Hz"});
    // A new state for each take, so no decoder state is carried from one clip to the next.
    TdtDecoderState state{2};
    auto text = recognizer->transcribe(clip->samples, state, std::nullopt, stop);
    if (!text) return std::unexpected(std::move(text.error()));
    // A transcript of nothing but blanks becomes an empty string and still counts as success.
    return Text::trimWhitespaceAndNewlines(*text);
}

std::expected<SpeechTranscriptResult, SpeechEngineError> ParakeetTranscriber::transcribeResult(const CapturedAudio& audio,
                                                                                             std::stop_token stop) {
    auto text = transcribe(audio, stop);
    if (!text) return std::unexpected(std::move(text.error()));
    // The duration is that of the captured clip, not of the resampled one.
    return SpeechTranscriptResult{std::move(*text), backend(), audio.duration, std::string(modelVariant), std::nullopt};
}

}  // namespace quorlane
