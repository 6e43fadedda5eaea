#include "speech/WhisperTranscriber.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/Clock.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "dictation/CanonicalAudio.hpp"
#include "speech/EngineMemory.hpp"
#include "speech/SpeechModelFile.hpp"
#include "speech/WhisperRuntimeOptions.hpp"

namespace quorlane {

namespace {

spdlog::logger& whisperLog() {
    static spdlog::logger& logger = Log::category("stt.whisper");
    return logger;
}

}  // namespace

WhisperTranscriber::WhisperTranscriber(std::string modelName, std::optional<std::string> languageCode,
                                       std::shared_ptr<WhisperRuntime> runtime, std::filesystem::path modelsDirectory)
    : modelName_(std::move(modelName)),
      languageCode_(std::move(languageCode)),
      runtime_(std::move(runtime)),
      modelsDirectory_(std::move(modelsDirectory)) {}

bool WhisperTranscriber::isLoaded() const {
    std::lock_guard lock(mutex_);
    return pipe_ != nullptr;
}

bool WhisperTranscriber::prepare(std::stop_token stop) {
    return prepare(ModelDownloadProgressReporter::discarding(), stop);
}

bool WhisperTranscriber::fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    // A folder the person named is theirs: there is nothing to fetch into it.
    const auto folder = WhisperRuntimeOptions::localModelFolder(modelName_, modelsDirectory_);
    if (folder && *folder != WhisperRuntimeOptions::repositoryFolder(modelsDirectory_).string()) return true;
    const auto downloaded = runtime_->downloadModel(
        modelName_, modelsDirectory_, false, std::string(WhisperRuntimeOptions::defaultModelRepository),
        [&onProgress](const SpeechRuntimeProgress& progress) { onProgress.report(progress.modelDownloadProgress()); },
        stop);
    if (downloaded) return true;
    if (isCancellation(downloaded.error())) whisperLog().info("whisper download cancelled");
    else onProgress.reportFailure(describe(downloaded.error()));
    return false;
}

bool WhisperTranscriber::prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    if (isLoaded()) {
        {
            std::lock_guard lock(mutex_);
            if (pipe_ && !pipe_->modelFileChanged()) return true;
        }
        // Damaged, mended by a download or replaced: a take never runs on what is no longer there.
        whisperLog().info("whisper model file changed since it was loaded; loading it again");
        unload();
    }
    EngineMemory::holdAllocatorThresholds();
    const auto forward = [&onProgress](const SpeechRuntimeProgress& progress) {
        onProgress.report(progress.modelDownloadProgress());
    };
    const auto failed = [&onProgress](const SpeechEngineError& error) {
        if (isCancellation(error)) {
            whisperLog().info("whisper preparation cancelled");
            return false;
        }
        // The runtime logged it where it arose, with its technical account.
        onProgress.reportFailure(describe(error));
        return false;
    };
    // A folder the person named is loaded as it is; the program's own file is judged, fetched
    // when it must be, loaded and dealt with as the other engines' files are.
    auto folder = WhisperRuntimeOptions::localModelFolder(modelName_, modelsDirectory_);
    const bool fetched = !folder || *folder == WhisperRuntimeOptions::repositoryFolder(modelsDirectory_).string();
    if (fetched) {
        auto downloaded = runtime_->downloadModel(modelName_, modelsDirectory_, false,
                                                  std::string(WhisperRuntimeOptions::defaultModelRepository), forward, stop);
        if (!downloaded) return failed(downloaded.error());
        folder = downloaded->string();
    }

    WhisperPipelineConfiguration configuration;
    configuration.model = modelName_;
    configuration.downloadBase = modelsDirectory_;
    configuration.modelFolder = folder;
    configuration.computeOptions = WhisperRuntimeOptions::productionComputeOptions();
    configuration.verbose = false;
    configuration.logLevel = WhisperPipelineConfiguration::LogLevel::info;
    configuration.prewarm = false;
    configuration.load = true;
    configuration.download = false;
    configuration.useBackgroundDownloadSession = false;
    auto pipe = runtime_->makePipeline(configuration, forward, stop);
    // Not by a preparation that may fetch nothing (a prewarm): it says the file is damaged.
    if (!pipe && fetched && onProgress.mayDownload && SpeechModelFile::mendsByFetching(pipe.error())) {
        // Our own copy was damaged: a fresh one mends it, as a preparation ahead of use would.
        whisperLog().info("whisper model file was damaged; fetching it again");
        auto again = runtime_->downloadModel(modelName_, modelsDirectory_, false,
                                             std::string(WhisperRuntimeOptions::defaultModelRepository), forward, stop);
        if (!again) return failed(again.error());
        configuration.modelFolder = again->string();
        pipe = runtime_->makePipeline(configuration, forward, stop);
    }
    if (!pipe) return failed(pipe.error());
    {
        std::lock_guard lock(mutex_);
        pipe_ = std::move(*pipe);
    }
    whisperLog().info("whisper model ready: {}, language: {}, source: {}", modelName_, languageCode_.value_or("default"),
               "local");
    return true;
}

void WhisperTranscriber::unload() {
    {
        std::lock_guard lock(mutex_);
        pipe_.reset();
    }
    EngineMemory::returnFreed();
    // Why (idle, a switch of engine, the runtime's stop) is the caller's to say.
    whisperLog().info("whisper model unloaded");
}

SpeechEngineReadiness WhisperTranscriber::readiness() {
    // Without a runtime no folder on disk can be used.
    const auto folder =
        runtime_->isAvailable() ? WhisperRuntimeOptions::localModelFolder(modelName_, modelsDirectory_) : std::nullopt;
    const auto repository = WhisperRuntimeOptions::repositoryFolder(modelsDirectory_);
    // The program's own file is judged as preparing judges it: cut short, something else in its
    // place or of a type this version cannot read, it is no model, and says why.
    const bool own = !folder || *folder == repository.string();
    const auto problem = runtime_->isAvailable() && own
                             ? runtime_->modelProblem(repository / WhisperRuntimeOptions::modelFileName(modelName_))
                             : std::nullopt;
    if (folder && !problem)
        return {std::nullopt, SpeechEngineReadiness::Assets::present, false,
                "Whisper " + modelName_ + " components are present; preparation remains a separate check."};
    return {std::nullopt, SpeechEngineReadiness::Assets::missing, false,
            "Whisper " + modelName_ + " components are missing or incomplete.", problem};
}

std::expected<std::string, SpeechEngineError> WhisperTranscriber::transcribe(const CapturedAudio& audio,
                                                                            std::stop_token stop) {
    if (!isLoaded()) prepare(ModelDownloadProgressReporter::discarding(), stop);
    std::shared_ptr<WhisperPipeline> pipe;
    {
        std::lock_guard lock(mutex_);
        pipe = pipe_;  // this transcription keeps its pipeline even if an unload comes meanwhile
    }
    if (!pipe) return std::unexpected(SpeechEngineFailure{"WhisperTranscriber", -1, "Whisper model not loaded"});
    // A clip at the model's rate goes in as it is: copying minutes of audio first would hold
    // up a stop as well as the work.
    std::optional<CapturedAudio> resampled;
    if (audio.sampleRate != CapturedAudio::canonicalSampleRate) {
        resampled = CanonicalAudio::resampled(audio);
        if (!resampled)
            return std::unexpected(SpeechEngineFailure{"WhisperTranscriber", -2, "the clip cannot be resampled to 16000 Hz"});
    }
    const std::vector<float>& samples = resampled ? resampled->samples : audio.samples;

    const auto start = std::chrono::steady_clock::now();
    auto results = pipe->transcribe(samples,
                                    WhisperRuntimeOptions::dictationDecodingOptions(languageCode_,
                                                                                    runtime_->maximumTokenContext()),
                                    stop);
    if (!results) return std::unexpected(std::move(results.error()));
    const double elapsed = secondsBetween(start, std::chrono::steady_clock::now());
    logTimings(*results, audio.duration, elapsed);

    std::string text;
    for (std::size_t i = 0; i < results->size(); ++i) {
        if (i > 0) text += ' ';
        text += (*results)[i].text;
    }
    return Text::trimWhitespaceAndNewlines(text);
}

std::expected<SpeechTranscriptResult, SpeechEngineError> WhisperTranscriber::transcribeResult(const CapturedAudio& audio,
                                                                                            std::stop_token stop) {
    auto text = transcribe(audio, stop);
    if (!text) return std::unexpected(std::move(text.error()));
    return SpeechTranscriptResult{std::move(*text), backend(), audio.duration, modelName_, std::nullopt};
}

void WhisperTranscriber::logTimings(const std::vector<WhisperTranscriptionResult>& results, double audioDuration,
                                    double elapsed) const {
    double windows = 0;
    double fallbacks = 0;
    for (const auto& result : results) {
        windows += result.timings.totalDecodingWindows;
        fallbacks += result.timings.totalDecodingFallbacks;
    }
    const double rtf = audioDuration > 0 ? elapsed / audioDuration : 0;
    whisperLog().info("whisper timings: elapsed={:.2f}s audio={:.2f}s rtf={:.2f} windows={:.0f} fallbacks={:.0f}", elapsed,
               audioDuration, rtf, windows, fallbacks);
}

}  // namespace quorlane
